#include "S3Link.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "S3FakeDoor.h"
#include "S3Listing.h"
#include "S3Signer.h"
#include "TansyBase/TimeUtil.h"

namespace Tansy::Cli {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Tests::ScriptedAnswer;
using Tests::ScriptedRequest;

class S3LinkTest : public CS3FakeDoor {};

// The example that the algorithm was published with, as far as this client sends its headers.
TEST(S3SignerTest, SignsAsPublished) {
  TansyBase::TimeUtil::SetClock([] { return std::time_t{1369353600}; });  // 2013-05-24 00:00:00
  const S3Request request{.path = {}, .query = {{"prefix", "J"}, {"max-keys", "2"}}};
  const auto headers =
      SignedS3Headers(request, "examplebucket.s3.amazonaws.com",
                      {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"});
  TansyBase::TimeUtil::SetClock(nullptr);
  EXPECT_EQ(headers.at("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(S3SignerTest, NamesTheServiceThatTheSignatureIsFor) {
  TansyBase::TimeUtil::SetClock([] { return std::time_t{1369353600}; });
  const auto signature_for = [](std::string_view service) {
    return SignedS3Headers({.path = {"admin", "keys"}}, "localhost", {"ak", "sk", "r", service}).at("Authorization");
  };
  const std::string to_admin = signature_for("tansy-admin");
  const std::string to_s3 = signature_for("s3");
  TansyBase::TimeUtil::SetClock(nullptr);
  EXPECT_THAT(to_admin, HasSubstr("Credential=ak/20130524/r/tansy-admin/aws4_request,"));
  EXPECT_NE(to_admin.substr(to_admin.find("Signature=")), to_s3.substr(to_s3.find("Signature=")));
}

TEST_F(S3LinkTest, WritesKeysAsTheyAreSigned) {
  server_.Answer("PUT /*", {.status = 200});
  const CS3Link link(SettingsOfDoor());
  link.Request({.method = "PUT",
                .path = {"b", "a b/\xc3\xa4//../?#%"},
                .query = {{"x", "1 2"}},
                .headers = {{"x-amz-meta-a", "v"}},
                .body = "body"},
               "x");
  const auto request = server_.Requests().at(0);
  EXPECT_EQ(request.target, "/b/a%20b/%C3%A4//../%3F%23%25?x=1%202");
  EXPECT_EQ(request.body, "body");
  EXPECT_EQ(request.Header("x-amz-content-sha256"), "230d8358dc8e8890b4c58deeb62912ee2f20357ae92a5cc861b98e68fe31acb5");
  EXPECT_THAT(request.Header("Authorization"),
              HasSubstr("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-meta-a, Signature="));
}

TEST_F(S3LinkTest, LearnsTheRegionOfTheServer) {
  server_.Answer("GET /*", {.status = 400,
                            .body = "<Error><Code>AuthorizationHeaderMalformed</Code><Message>x</Message>"
                                    "<Region>eu-central-1</Region></Error>"});
  server_.Answer("GET /*", {.status = 200});
  const CS3Link link(SettingsOfDoor());
  link.Request({.path = {"b", "k"}}, "x");
  link.Request({.path = {"b", "k"}}, "x");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].Header("Authorization"), HasSubstr("/us-east-1/s3/"));
  EXPECT_THAT(requests[1].Header("Authorization"), HasSubstr("/eu-central-1/s3/"));
  EXPECT_THAT(requests[2].Header("Authorization"), HasSubstr("/eu-central-1/s3/"));
}

TEST_F(S3LinkTest, AsksForARegionOnceOnly) {
  server_.Answer("GET /*", {.status = 400,
                            .body = "<Error><Code>AuthorizationHeaderMalformed</Code><Message>x</Message>"
                                    "<Region>eu-central-1</Region></Error>"});
  const CS3Link link(SettingsOfDoor());
  EXPECT_THAT(FailureOf([&] { link.Request({.path = {"b", "k"}}, "thing"); }), HasSubstr("1 thing: "));
  EXPECT_EQ(server_.Requests().size(), 2u);
}

constexpr char kWrongRegion[] =
    "<Error><Code>AuthorizationHeaderMalformed</Code><Message>x</Message><Region>eu-central-1</Region></Error>";

TEST_F(S3LinkTest, LearnsTheRegionOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::atomic<int> refused{0};
  server_.Handle([&](const ScriptedRequest& request) {
    if (request.Header("Authorization").find("/eu-central-1/s3/") != std::string::npos) {
      return ScriptedAnswer{.status = 200};
    }
    // Nobody is refused before all have asked.
    ++refused;
    for (int waited = 0; refused < kThreads && waited < 1000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ScriptedAnswer{.status = 400, .body = kWrongRegion};
  });
  const CS3Link link(SettingsOfDoor());
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] { done += IsDone(link.Try({.path = {"b", "k"}})) ? 1 : 0; });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(done, kThreads);
  EXPECT_EQ(server_.Requests().size(), 2u * kThreads);
}

TEST_F(S3LinkTest, LearnsTheRegionFromAnAnswerWithoutABody) {
  server_.Answer("HEAD /*", {.status = 400, .headers = {{"x-amz-bucket-region", "eu-central-1"}}});
  server_.Answer("HEAD /*", {.status = 200});
  EXPECT_TRUE(IsDone(CS3Link(SettingsOfDoor()).Try({.method = "HEAD", .path = {"b", "k"}})));
  EXPECT_THAT(server_.Requests().back().Header("Authorization"), HasSubstr("/eu-central-1/s3/"));
}

TEST_F(S3LinkTest, DoesNotFollowRegionsForEver) {
  int count = 0;
  server_.Handle([&](const ScriptedRequest&) {
    return ScriptedAnswer{.status = 400,
                          .body = "<Error><Code>AuthorizationHeaderMalformed</Code><Region>r" +
                                  std::to_string(++count % 2) + "</Region></Error>"};
  });
  EXPECT_FALSE(IsDone(CS3Link(SettingsOfDoor()).Try({.path = {"b", "k"}})));
  EXPECT_EQ(count, 2);
}

TEST_F(S3LinkTest, ExplainsRefusals) {
  const CS3Link link(SettingsOfDoor());
  server_.Answer("GET /denied*", {.status = 403, .body = "<Error><Code>SignatureDoesNotMatch</Code></Error>"});
  server_.Answer("GET /none*", {.status = 404, .body = "<Error><Code>NoSuchBucket</Code></Error>"});
  server_.Answer("GET /odd*", {.status = 418, .body = "no xml"});
  EXPECT_THAT(FailureOf([&] { link.Request({.path = {"denied", ""}}, "s"); }), HasSubstr("4 s: the server denies"));
  EXPECT_THAT(FailureOf([&] { link.Request({.path = {"none", ""}}, "s"); }), HasSubstr("3 s: there is no such bucket"));
  EXPECT_THAT(FailureOf([&] { link.Request({.path = {"odd", ""}}, "s"); }), HasSubstr("answered 418"));
  Settings without = SettingsOfDoor();
  without.s3_server.port = 0;
  EXPECT_THAT(FailureOf([&] { const CS3Link none(without); }), HasSubstr("2 no S3 door is known"));
}

TEST_F(S3LinkTest, ListsPageByPage) {
  server_.Answer("GET /b?encoding-type=url&list-type=2&prefix=p%2F",
                 {.body = "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t/1"
                          "</NextContinuationToken><Contents><Key>p/a%20b%00</Key><Size>5</Size><ETag>\"x\"</ETag>"
                          "<LastModified>2026-11-22T10:15:00.000Z</LastModified></Contents></ListBucketResult>"});
  server_.Answer("GET /b?continuation-token=t%2F1*",
                 {.body = "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>p/c</Key><Size>6</Size>"
                          "</Contents></ListBucketResult>"});
  const auto objects = AllObjects(CS3Link(SettingsOfDoor()), {"b", "p/"});
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].key, std::string("p/a b\0", 6));
  EXPECT_EQ(objects[0].size, 5u);
  EXPECT_EQ(objects[0].tag, "x");
  EXPECT_EQ(objects[1].key, "p/c");
}

TEST_F(S3LinkTest, EndsAListingThatWouldNeverEnd) {
  server_.Answer("GET /b*", {.body = "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t"
                                     "</NextContinuationToken></ListBucketResult>"});
  server_.Answer("GET /c*", {.body = "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"});
  server_.Answer("GET /d*", {.body = "<html>hello</html>"});
  const CS3Link link(SettingsOfDoor());
  for (const char* bucket : {"b", "c", "d"}) {
    EXPECT_THAT(FailureOf([&] { AllObjects(link, {bucket, ""}); }), HasSubstr("no listing")) << bucket;
  }
}

TEST_F(S3LinkTest, ListsObjectsAndFoldersInTheOrderOfTheirNames) {
  server_.Answer("GET /b?*", {.body = "<ListBucketResult><Contents><Key>p/b</Key></Contents><Contents><Key>p/y</Key>"
                                      "</Contents><CommonPrefixes><Prefix>p/a/</Prefix></CommonPrefixes>"
                                      "<CommonPrefixes><Prefix>p/x%20y/</Prefix></CommonPrefixes><CommonPrefixes>"
                                      "<Prefix>p/z/</Prefix></CommonPrefixes></ListBucketResult>"});
  std::vector<std::string> names;
  ListObjects(CS3Link(SettingsOfDoor()), {"b", "p/"}, "/",
              {.object = [&](const RemoteObject& object) { names.push_back(object.key); },
               .folder = [&](const std::string& prefix) { names.push_back(prefix); }});
  EXPECT_THAT(names, ElementsAre("p/a/", "p/b", "p/x y/", "p/y", "p/z/"));
}

TEST_F(S3LinkTest, ListsFoldersAndBuckets) {
  server_.Answer("GET /b?*", {.body = "<ListBucketResult><CommonPrefixes><Prefix>p/x%20y/</Prefix></CommonPrefixes>"
                                      "</ListBucketResult>"});
  server_.Answer("GET /", {.body = "<ListAllMyBucketsResult><Buckets><Bucket><Name>one</Name></Bucket><Bucket>"
                                   "<Name>two</Name></Bucket></Buckets></ListAllMyBucketsResult>"});
  const CS3Link link(SettingsOfDoor());
  std::vector<std::string> folders;
  ListObjects(link, {"b", "p/"}, "/",
              {.object = [](const RemoteObject&) { ADD_FAILURE(); },
               .folder = [&](const std::string& prefix) { folders.push_back(prefix); }});
  EXPECT_THAT(folders, ElementsAre("p/x y/"));
  EXPECT_THAT(server_.Requests().at(0).target, HasSubstr("delimiter=%2F"));
  ASSERT_EQ(ListS3Buckets(link).size(), 2u);
}

}  // namespace
}  // namespace Tansy::Cli
