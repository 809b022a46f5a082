#include "StorageServer/S3Server/S3PostPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Signature.h"
#include "TansyBase/Encrypt.h"

namespace Tansy::CloudStorage::S3 {
namespace {

const Identity& ExampleIdentity() {
  static const Identity identity{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
  return identity;
}

constexpr std::time_t kNow = 1451390400;  // 2015-12-29 12:00:00
constexpr const char* kCredential = "AKIAIOSFODNN7EXAMPLE/20151229/us-east-1/s3/aws4_request";

// The example that forms were published with.
constexpr const char* kPublishedPolicy =
    "eyAiZXhwaXJhdGlvbiI6ICIyMDE1LTEyLTMwVDEyOjAwOjAwLjAwMFoiLA0KICAiY29uZGl0aW9ucyI6IFsNCiAgICB7ImJ1Y2tldCI6ICJzaWd2"
    "NGV4YW1wbGVidWNrZXQifSwNCiAgICBbInN0YXJ0cy13aXRoIiwgIiRrZXkiLCAidXNlci91c2VyMS8iXSwNCiAgICB7ImFjbCI6ICJwdWJsaWMt"
    "cmVhZCJ9LA0KICAgIHsic3VjY2Vzc19hY3Rpb25fcmVkaXJlY3QiOiAiaHR0cDovL3NpZ3Y0ZXhhbXBsZWJ1Y2tldC5zMy5hbWF6b25hd3MuY29t"
    "L3N1Y2Nlc3NmdWxfdXBsb2FkLmh0bWwifSwNCiAgICBbInN0YXJ0cy13aXRoIiwgIiRDb250ZW50LVR5cGUiLCAiaW1hZ2UvIl0sDQogICAgeyJ4"
    "LWFtei1tZXRhLXV1aWQiOiAiMTQzNjUxMjM2NTEyNzQifSwNCiAgICB7IngtYW16LXNlcnZlci1zaWRlLWVuY3J5cHRpb24iOiAiQUVTMjU2In0s"
    "DQogICAgWyJzdGFydHMtd2l0aCIsICIkeC1hbXotbWV0YS10YWciLCAiIl0sDQoNCiAgICB7IngtYW16LWNyZWRlbnRpYWwiOiAiQUtJQUlPU0ZP"
    "RE5ON0VYQU1QTEUvMjAxNTEyMjkvdXMtZWFzdC0xL3MzL2F3czRfcmVxdWVzdCJ9LA0KICAgIHsieC1hbXotYWxnb3JpdGhtIjogIkFXUzQtSE1B"
    "Qy1TSEEyNTYifSwNCiAgICB7IngtYW16LWRhdGUiOiAiMjAxNTEyMjlUMDAwMDAwWiIgfQ0KICBdDQp9";

PostForm PublishedForm() {
  PostForm form;
  form.fields = {{"key", "user/user1/${filename}"},
                 {"acl", "public-read"},
                 {"success_action_redirect", "http://sigv4examplebucket.s3.amazonaws.com/successful_upload.html"},
                 {"Content-Type", "image/jpeg"},
                 {"x-amz-meta-uuid", "14365123651274"},
                 {"x-amz-server-side-encryption", "AES256"},
                 {"X-Amz-Credential", kCredential},
                 {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
                 {"X-Amz-Date", "20151229T000000Z"},
                 {"x-amz-meta-tag", ""},
                 {"Policy", kPublishedPolicy},
                 {"X-Amz-Signature", "8afdbf4008c03f22c2cd3cdb72e4afbb1f6a588f3255ac628749a66d7f09699e"}};
  form.file = "bytes";
  form.file_name = "a.jpg";
  return form;
}

EError Check(const PostForm& form, const std::string& bucket = "sigv4examplebucket", std::time_t now = kNow) {
  return CheckPostPolicy(form, bucket, ExampleIdentity(), true, now).error;
}

void Set(PostForm& form, const std::string& name, const std::string& value) {
  std::erase_if(form.fields, [&name](const FormField& field) { return field.name == name; });
  form.fields.push_back({name, value});
}

// A form with this policy, signed as a web server signs it.
PostForm Signed(const std::string& policy, std::vector<FormField> fields = {}) {
  PostForm form;
  form.fields = std::move(fields);
  form.file = "12345";
  const std::string text = TansyBase::Encrypt::Base64Encode(policy);
  form.fields.push_back({"key", "k"});
  form.fields.push_back({"policy", text});
  form.fields.push_back({"x-ignore-this", "x"});
  form.fields.push_back({"AWSAccessKeyId", "AKIAIOSFODNN7EXAMPLE"});
  form.fields.push_back({"signature", SignHmacSha1(text, ExampleIdentity().secret_key)});
  return form;
}

std::string Policy(const std::string& conditions) {
  return R"({"expiration": "2015-12-30T12:00:00Z", "conditions": [{"bucket": "b"}, ["eq", "$key", "k"])" + conditions +
         "]}";
}

TEST(S3PostPolicy, AcceptsThePublishedForm) {
  EXPECT_EQ(Check(PublishedForm()), EError::kNone);
}

TEST(S3PostPolicy, RefusesWhatThePolicyDoesNotAllow) {
  EXPECT_EQ(Check(PublishedForm(), "otherbucket"), EError::kAccessDenied);
  EXPECT_EQ(Check(PublishedForm(), "sigv4examplebucket", kNow + 86401), EError::kAccessDenied) << "expired";
  const FormField changes[] = {{"key", "user/user2/a"},        {"acl", "private"},       {"Content-Type", "text/html"},
                               {"x-amz-meta-uuid", "1"},       {"x-amz-meta-more", "x"}, {"cache-control", "x"},
                               {"X-Amz-Date", "20151229T0000"}};
  for (const FormField& change : changes) {
    PostForm form = PublishedForm();
    Set(form, change.name, change.value);
    EXPECT_EQ(Check(form), EError::kAccessDenied) << change.name;
  }
  PostForm without = PublishedForm();
  std::erase_if(without.fields, [](const FormField& field) { return field.name == "x-amz-meta-uuid"; });
  EXPECT_EQ(Check(without), EError::kAccessDenied) << "a field that the policy demands is missing";
}

TEST(S3PostPolicy, RefusesWrongSignatures) {
  PostForm form = PublishedForm();
  Set(form, "X-Amz-Signature", std::string(64, '0'));
  EXPECT_EQ(Check(form), EError::kSignatureDoesNotMatch);
  form = PublishedForm();
  Set(form, "Policy", TansyBase::Encrypt::Base64Encode(R"({"expiration": "2035-12-30T12:00:00Z", "conditions": []})"));
  EXPECT_EQ(Check(form), EError::kSignatureDoesNotMatch);
  form = PublishedForm();
  Set(form, "X-Amz-Credential", "OTHER/20151229/us-east-1/s3/aws4_request");
  EXPECT_EQ(Check(form), EError::kInvalidAccessKeyId);
  Set(form, "X-Amz-Credential", "nonsense");
  EXPECT_EQ(Check(form), EError::kAuthorizationQueryParametersError);
  form = PublishedForm();
  Set(form, "X-Amz-Algorithm", "other");
  EXPECT_EQ(Check(form), EError::kInvalidArgument);
  form = PublishedForm();
  Set(form, "Policy", "");
  EXPECT_EQ(Check(form), EError::kAccessDenied) << "anybody";
  EXPECT_EQ(CheckPostPolicy(PublishedForm(), "sigv4examplebucket", {"", "", "us-east-1"}, true, kNow).error,
            EError::kInvalidAccessKeyId);
}

TEST(S3PostPolicy, TakesVersion2UnlessToldNotTo) {
  const PostForm form = Signed(Policy(""));
  EXPECT_EQ(Check(form, "b"), EError::kNone);
  EXPECT_EQ(CheckPostPolicy(form, "b", ExampleIdentity(), false, kNow).error, EError::kAccessDenied);
  PostForm changed = form;
  Set(changed, "signature", "AAAA");
  EXPECT_EQ(Check(changed, "b"), EError::kSignatureDoesNotMatch);
  changed = form;
  Set(changed, "AWSAccessKeyId", "other");
  EXPECT_EQ(Check(changed, "b"), EError::kInvalidAccessKeyId);
}

TEST(S3PostPolicy, LimitsTheLengthOfTheFile) {
  EXPECT_EQ(Check(Signed(Policy(R"(, ["content-length-range", 5, 5])")), "b"), EError::kNone);
  EXPECT_EQ(Check(Signed(Policy(R"(, ["content-length-range", 6, 100])")), "b"), EError::kAccessDenied);
  EXPECT_EQ(Check(Signed(Policy(R"(, ["content-length-range", 0, 4])")), "b"), EError::kAccessDenied);
  EXPECT_EQ(Check(Signed(Policy(R"(, ["content-length-range"])")), "b"), EError::kAccessDenied);
}

TEST(S3PostPolicy, RefusesConditionsThatItCannotRead) {
  for (const char* condition :
       {R"(, ["contains", "$key", "k"])", R"(, ["eq", "key", "k"])", R"(, ["eq", "$key"])", R"(, {})",
        R"(, {"key": "k", "acl": "x"})", R"(, 5)", R"(, "x")", R"(, [])", R"(, {"unknown": "x"})"}) {
    EXPECT_EQ(Check(Signed(Policy(condition)), "b"), EError::kAccessDenied) << condition;
  }
  for (const char* policy : {"", "no json", "[]", R"({"conditions": []})", R"({"expiration": "soon"})"}) {
    EXPECT_EQ(Check(Signed(policy), "b"), *policy == '\0' ? EError::kAccessDenied : EError::kInvalidArgument) << policy;
  }
  std::string many;
  for (int i = 0; i < 300; ++i) {
    many += R"(, ["eq", "$key", "k"])";
  }
  EXPECT_EQ(Check(Signed(Policy(many)), "b"), EError::kInvalidArgument);
  EXPECT_EQ(Check(Signed(Policy(R"(, {"success_action_status": 201})"), {{"Success_Action_Status", "201"}}), "b"),
            EError::kNone);
  EXPECT_EQ(Check(Signed(R"({"expiration": "2015-12-30T12:00:00Z", "conditions": []})"), "b"), EError::kAccessDenied)
      << "nothing allows the key";
}

TEST(S3PostPolicy, TakesFormsApart) {
  PostForm form;
  EXPECT_EQ(ReadPostForm(form, {}).error, EError::kInvalidArgument);
  EXPECT_EQ(ReadPostForm(form, {{"file", "a", "", "x"}}).error, EError::kInvalidArgument) << "no key";
  EXPECT_EQ(ReadPostForm(form, {{"Key", "", "", "up/${filename}"},
                                {"ACL", "", "", "private"},
                                {"file", "C:\\me\\a b.txt", "text/plain", "bytes"},
                                {"late", "", "", "x"}})
                .error,
            EError::kNone);
  EXPECT_EQ(form.file, "bytes");
  EXPECT_EQ(KeyOfForm(form), "up/a b.txt");
  EXPECT_EQ(HeadersOfForm(form), (LowerHeaders{{"key", "up/${filename}"}, {"x-amz-acl", "private"}}));
  EXPECT_EQ(form.Field("late"), "");
}

}  // namespace
}  // namespace Tansy::CloudStorage::S3
