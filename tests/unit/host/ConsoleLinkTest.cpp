#include "ConsoleLink.h"

#include <gtest/gtest.h>

#include <string>

namespace Tansy::Host {
namespace {

// 2013-05-24 00:00:00 UTC, the day of the example that the protocol's documents give.
constexpr std::time_t kExampleDay = 1369353600;

LinkToSign Link(const std::string& method, const std::string& bucket, const std::string& key) {
  LinkToSign link;
  link.method = method;
  link.bucket = bucket;
  link.key = key;
  link.seconds = 86400;
  return link;
}

const ConsoleKey kKey{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", true, {}};
const ConsolePlace kPlace{"http://nas:9703", "nas:9702", "http://nas:9702"};

TEST(ConsoleLinkTest, SignsAsTheProtocolsExampleDoes) {
  // The example's bucket is part of the host name; a place of that name and a key without bucket give the same path.
  const ConsolePlace place{"", "examplebucket.s3.amazonaws.com", "https://examplebucket.s3.amazonaws.com"};
  EXPECT_EQ(SignLink(Link("GET", "test.txt", ""), kKey, place, "us-east-1", kExampleDay),
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
            "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires="
            "86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(ConsoleLinkTest, EncodesWhateverANameHolds) {
  const std::string link =
      SignLink(Link("GET", "b", "a b/\xC3\xA4?#%<\"&+.txt"), kKey, kPlace, "us-east-1", kExampleDay);
  EXPECT_TRUE(link.starts_with("http://nas:9702/b/a%20b/%C3%A4%3F%23%25%3C%22%26%2B.txt?X-Amz-Algorithm=")) << link;
}

TEST(ConsoleLinkTest, SignsHeadersAndParameters) {
  LinkToSign link = Link("PUT", "b", "k");
  link.query = {{"uploadId", "x/y"}, {"partNumber", "2"}};
  link.headers = {{"X-Amz-Copy-Source", "/b/from"}, {"content-type", "text/plain"}};
  const std::string text = SignLink(link, kKey, kPlace, "eu", kExampleDay);
  EXPECT_NE(text.find("X-Amz-SignedHeaders=content-type%3Bhost%3Bx-amz-copy-source&"), std::string::npos) << text;
  EXPECT_NE(text.find("partNumber=2&uploadId=x%2Fy&X-Amz-Signature="), std::string::npos) << text;
  EXPECT_NE(text.find("%2Feu%2Fs3%2F"), std::string::npos) << text;
}

TEST(ConsoleLinkTest, RefusesWhatCannotBeSignedOrSent) {
  const auto trouble = [](const LinkToSign& link) { return CheckLink(link, kKey); };
  EXPECT_EQ(trouble(Link("GET", "", "")), "");
  EXPECT_EQ(trouble(Link("PUT", "b", "a//b/..c/.d")), "");
  EXPECT_NE(trouble(Link("PATCH", "b", "k")), "");
  EXPECT_NE(trouble(Link("", "b", "k")), "");
  EXPECT_NE(trouble(Link("GET", "", "k")), "");
  EXPECT_NE(trouble(Link("GET", "b/c", "k")), "");
  EXPECT_NE(trouble(Link("GET", "..", "k")), "");
  EXPECT_NE(trouble(Link("GET", "b", "a/../k")), "");
  EXPECT_NE(trouble(Link("GET", "b", "..")), "");
  EXPECT_NE(trouble(Link("GET", "b", "a/.")), "");
  EXPECT_NE(trouble(Link("GET", "b", std::string(1025, 'k'))), "");
  for (const std::int64_t seconds : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{604801}}) {
    LinkToSign link = Link("GET", "b", "k");
    link.seconds = seconds;
    EXPECT_NE(trouble(link), "") << seconds;
  }
  for (const char* name : {"", "X-Amz-Signature", "x-amz-expires", "X-AMZ-CREDENTIAL"}) {
    LinkToSign link = Link("GET", "b", "k");
    link.query = {{name, "1"}};
    EXPECT_NE(trouble(link), "") << name;
  }
  const std::vector<LinkToSign::NameValue> bad_headers = {{"", "x"},   {"Host", "evil"},   {"a b", "x"},
                                                          {"a:", "x"}, {"a", "x\r\nb: c"}, {"a", "x  y"},
                                                          {"a", " x"}, {"a", "\xC3\xA4"}};
  for (const auto& header : bad_headers) {
    LinkToSign link = Link("GET", "b", "k");
    link.headers = {header};
    EXPECT_NE(trouble(link), "") << header.first << ": " << header.second;
  }
  LinkToSign many = Link("GET", "b", "k");
  many.query.assign(65, {"a", "b"});
  EXPECT_NE(trouble(many), "");
}

TEST(ConsoleLinkTest, AKeySignsWhatItMayDoOnly) {
  const ConsoleKey reader{"reader", "secret", false, {}};
  EXPECT_EQ(CheckLink(Link("GET", "b", "k"), reader), "");
  EXPECT_EQ(CheckLink(Link("HEAD", "b", "k"), reader), "");
  for (const char* method : {"PUT", "POST", "DELETE"}) {
    EXPECT_NE(CheckLink(Link(method, "b", "k"), reader), "") << method;
  }
  const ConsoleKey of_one{"one", "secret", true, {"mine"}};
  EXPECT_EQ(CheckLink(Link("PUT", "mine", "k"), of_one), "");
  EXPECT_EQ(CheckLink(Link("GET", "", ""), of_one), "") << "the server lists what the key may see";
  EXPECT_NE(CheckLink(Link("GET", "other", "k"), of_one), "");
}

}  // namespace
}  // namespace Tansy::Host
