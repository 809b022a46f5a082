#include "StorageServer/S3Server/S3LinkV2.h"

#include <gtest/gtest.h>

#include <string>

namespace Tansy::CloudStorage::S3 {
namespace {

const Identity kIdentity = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
constexpr std::time_t kExpires = 1175139620;

Failure Check(const std::string& query_text, const LowerHeaders& headers = {}, std::time_t now = kExpires,
              const std::string& method = "GET", const std::string& path = "/photos/puppy.jpg") {
  const Query query = ParseQuery(query_text);
  return CheckLinkV2({method, path, query, headers}, "johnsmith", kIdentity, now);
}

// The example that the protocol's documentation publishes.
TEST(S3LinkV2, AcceptsThePublishedLink) {
  const std::string link =
      "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8%3D&Expires=1175139620";
  EXPECT_TRUE(IsLinkV2(ParseQuery(link)));
  EXPECT_EQ(Check(link).error, EError::kNone);
  EXPECT_EQ(
      Check("AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=NpgCjnDzrM+WFzoENXmpNDUsSn8=&Expires=1175139620").error,
      EError::kNone)
      << "not encoded";
}

TEST(S3LinkV2, RefusesWhatWasNotSigned) {
  const std::string link = "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8%3D&Expires=";
  const Failure later = Check(link + "1175139621");
  EXPECT_EQ(later.error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(later.details.at(1).second, "GET\n\n\n1175139621\n/johnsmith/photos/puppy.jpg");
  const std::string right = link + "1175139620";
  EXPECT_EQ(Check(right, {}, kExpires, "HEAD").error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(Check(right, {}, kExpires, "GET", "/photos/kitten.jpg").error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(Check(right + "&acl").error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(Check(right + "&response-content-type=a").error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(Check(right, {{"x-amz-meta-a", "1"}}).error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(Check(right, {{"content-type", "a"}}).error, EError::kSignatureDoesNotMatch);
  EXPECT_EQ(Check(right, {{"range", "bytes=0-1"}, {"host", "any"}}).error, EError::kNone) << "these never are";
}

TEST(S3LinkV2, RefusesOtherKeysAndTimes) {
  const std::string rest = "&Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8%3D&Expires=1175139620";
  EXPECT_EQ(Check("AWSAccessKeyId=other" + rest).error, EError::kInvalidAccessKeyId);
  const std::string link = "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE" + rest;
  EXPECT_EQ(Check(link, {}, kExpires + 1).error, EError::kAccessDenied) << "expired";
  EXPECT_EQ(Check("AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=x&Expires=soon").error, EError::kAccessDenied);
  EXPECT_EQ(Check("AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=x").error, EError::kAccessDenied);
  const Query query = ParseQuery("AWSAccessKeyId=&Signature=x&Expires=1175139620");
  const LowerHeaders headers;
  EXPECT_EQ(CheckLinkV2({"GET", "/b/k", query, headers}, "", {"", "", ""}, 0).error, EError::kInvalidAccessKeyId)
      << "without keys nobody gets in";
}

TEST(S3LinkV2, SignsHeadersAndParametersInTheirOrder) {
  const Query query = ParseQuery("uploads&response-content-type=a%2Fb&prefix=x&acl&Expires=5");
  const LowerHeaders headers = {
      {"content-md5", "md5"}, {"content-type", "text/x"}, {"x-amz-b", " 2 "}, {"x-amz-a", "1"}, {"x-other", "3"}};
  EXPECT_EQ(LinkTextV2({"PUT", "/b/a%20b", query, headers}, ""),
            "PUT\nmd5\ntext/x\n5\nx-amz-a:1\nx-amz-b:2\n/b/a%20b?acl&response-content-type=a/b&uploads");
}

}  // namespace
}  // namespace Tansy::CloudStorage::S3
