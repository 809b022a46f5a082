#include <gtest/gtest.h>

#include <string>

#include "TansyNet/HttpClient.h"

namespace TansyNet {
namespace {

URL Parsed(const std::string& text) {
  URL url;
  EXPECT_TRUE(URL::Parse(text, url)) << text;
  return url;
}

bool IsRefused(const std::string& text) {
  URL url;
  url.host = "left over";
  const bool parsed = URL::Parse(text, url);
  EXPECT_TRUE(parsed || url.host.empty()) << "a refused text leaves nothing behind";
  return !parsed;
}

TEST(Url, TakesAnAddressApart) {
  const URL url = Parsed("http://127.0.0.1:8080/bucket/key?range=1&x=%20");
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.host, "127.0.0.1");
  EXPECT_EQ(url.port, 8080);
  EXPECT_EQ(url.target, "/bucket/key?range=1&x=%20");
}

TEST(Url, KnowsTheStandardPorts) {
  EXPECT_EQ(Parsed("http://host/").port, 80);
  EXPECT_EQ(Parsed("https://host/").port, 443);
  EXPECT_EQ(Parsed("https://host:/").port, 443);
}

TEST(Url, TakesTheSchemeInAnyCaseAndTheRestAsGiven) {
  const URL url = Parsed("HTTPS://Server.Example/Path/%E4%BD%A0");
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.host, "Server.Example");
  EXPECT_EQ(url.target, "/Path/%E4%BD%A0");
}

TEST(Url, SuppliesTheRootPath) {
  EXPECT_EQ(Parsed("http://host").target, "/");
  EXPECT_EQ(Parsed("http://host?bestnode").target, "/?bestnode");
  EXPECT_EQ(Parsed("http://host:81?bestnode").target, "/?bestnode");
  EXPECT_EQ(Parsed("http://host:81?bestnode").port, 81);
}

TEST(Url, LeavesAFragmentOut) {
  EXPECT_EQ(Parsed("http://host/a#part").target, "/a");
  EXPECT_EQ(Parsed("http://host#part").target, "/");
  EXPECT_EQ(Parsed("http://host/a?b#c?d/e").target, "/a?b");
}

TEST(Url, TakesBytesBeyondAsciiInThePath) {
  EXPECT_EQ(Parsed("http://host/\xE4\xBD\xA0").target, "/\xE4\xBD\xA0");
}

TEST(Url, TakesIpv6AddressesInBrackets) {
  const URL url = Parsed("http://[::1]:8080/a");
  EXPECT_EQ(url.host, "::1");
  EXPECT_EQ(url.port, 8080);
  EXPECT_EQ(url.target, "/a");
  EXPECT_EQ(Parsed("https://[2001:db8::7]").port, 443);
  EXPECT_EQ(Parsed("http://[::ffff:127.0.0.1]/").host, "::ffff:127.0.0.1");
}

TEST(Url, RefusesBrokenBrackets) {
  EXPECT_TRUE(IsRefused("http://[::1/"));
  EXPECT_TRUE(IsRefused("http://[]/"));
  EXPECT_TRUE(IsRefused("http://[host]/"));
  EXPECT_TRUE(IsRefused("http://[127.0.0.1]/"));
  EXPECT_TRUE(IsRefused("http://[::1]8080/"));
  EXPECT_TRUE(IsRefused("http://[:::1]/"));
  EXPECT_TRUE(IsRefused("http://::1/"));
}

TEST(Url, RefusesOtherSchemes) {
  EXPECT_TRUE(IsRefused(""));
  EXPECT_TRUE(IsRefused("host"));
  EXPECT_TRUE(IsRefused("/bucket/key"));
  EXPECT_TRUE(IsRefused("//host/a"));
  EXPECT_TRUE(IsRefused("ftp://host/a"));
  EXPECT_TRUE(IsRefused("http:/host/a"));
  EXPECT_TRUE(IsRefused("httpss://host/a"));
  EXPECT_TRUE(IsRefused("://host/a"));
}

TEST(Url, RefusesBadPorts) {
  EXPECT_EQ(Parsed("http://host:1/").port, 1);
  EXPECT_EQ(Parsed("http://host:65535/").port, 65535);
  EXPECT_EQ(Parsed("http://host:00080/").port, 80);
  EXPECT_TRUE(IsRefused("http://host:0/"));
  EXPECT_TRUE(IsRefused("http://host:65536/"));
  EXPECT_TRUE(IsRefused("http://host:-1/"));
  EXPECT_TRUE(IsRefused("http://host:+1/"));
  EXPECT_TRUE(IsRefused("http://host:80a/"));
  EXPECT_TRUE(IsRefused("http://host:8:0/"));
}

TEST(Url, RefusesBadHosts) {
  EXPECT_TRUE(IsRefused("http:///a"));
  EXPECT_TRUE(IsRefused("http://:80/a"));
  EXPECT_TRUE(IsRefused("http://user@host/a"));
  EXPECT_TRUE(IsRefused("http://user:word@host/a"));
  EXPECT_TRUE(IsRefused("http://ho\\st/a"));
  EXPECT_TRUE(IsRefused("http://ho%41st/a"));
  EXPECT_TRUE(IsRefused("http://h\xC3\xB6st/a"));
  EXPECT_FALSE(IsRefused("http://" + std::string(255, 'h') + "/"));
  EXPECT_TRUE(IsRefused("http://" + std::string(256, 'h') + "/"));
}

TEST(Url, TakesNamesOfZonesOnlyThatAreNames) {
  EXPECT_EQ(Parsed("http://[fe80::1%eth0]:80/").host, "fe80::1%eth0");
  EXPECT_TRUE(IsRefused("http://[fe80::1%]/a"));
  EXPECT_TRUE(IsRefused("http://[fe80::1%e@h]/a"));
  EXPECT_TRUE(IsRefused("http://[fe80::1%[]/a"));
  EXPECT_TRUE(IsRefused("http://[fe80::1%\\]/a"));
}

TEST(Url, RefusesBlanksAndControlCharacters) {
  EXPECT_TRUE(IsRefused("http://host/a b"));
  EXPECT_TRUE(IsRefused(" http://host/a"));
  EXPECT_TRUE(IsRefused("http://host/a\r\nX: y"));
  EXPECT_TRUE(IsRefused("http://host/a\t"));
  EXPECT_TRUE(IsRefused(std::string("http://host/a\0b", 15)));
  EXPECT_TRUE(IsRefused("http://host/a\x7F"));
}

}  // namespace
}  // namespace TansyNet
