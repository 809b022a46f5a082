#include "StorageServer/S3Server/S3Signature.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "StorageServer/S3Server/S3Digest.h"

namespace Tansy::CloudStorage::S3 {
namespace {

// The keys, times and signatures of the examples that the algorithm was published with.
const Identity& ExampleIdentity() {
  static const Identity identity{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
  return identity;
}

constexpr std::time_t kExampleTime = 1369353600;  // 2013-05-24 00:00:00
constexpr const char* kNoBytes = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Example {
  std::string method = "GET";
  std::string path = "/";
  std::string query;
  LowerHeaders headers;
};

Example ExampleOf(const std::string& method, const std::string& path, const std::string& query,
                  const std::string& signed_headers, const std::string& signature, const LowerHeaders& more = {}) {
  Example example{method, path, query, more};
  example.headers.try_emplace("host", "examplebucket.s3.amazonaws.com");
  example.headers.try_emplace("x-amz-content-sha256", kNoBytes);
  example.headers.try_emplace("x-amz-date", "20130524T000000Z");
  example.headers["authorization"] =
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,SignedHeaders=" +
      signed_headers + ",Signature=" + signature;
  return example;
}

Example GetExample() {
  return ExampleOf("GET", "/test.txt", "", "host;range;x-amz-content-sha256;x-amz-date",
                   "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41", {{"range", "bytes=0-9"}});
}

Example LinkExample() {
  Example example;
  example.path = "/test.txt";
  example.query =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
      "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
      "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";
  example.headers = {{"host", "examplebucket.s3.amazonaws.com"}};
  return example;
}

Failure Check(const Example& example, Signed& result, std::time_t now = kExampleTime,
              const Identity& identity = ExampleIdentity()) {
  const Query query = ParseQuery(example.query);
  return CheckSignature(result, {example.method, example.path, query, example.headers}, identity, now);
}

EError ErrorOf(const Example& example, std::time_t now = kExampleTime, const Identity& identity = ExampleIdentity()) {
  Signed result;
  return Check(example, result, now, identity).error;
}

// Signs a request with the example's keys, as a client does.
Example SignedByClient(Example example, const std::vector<std::string>& signed_headers) {
  const Query query = ParseQuery(example.query);
  const std::string scope = "20130524/us-east-1/s3/aws4_request";
  const std::string canonical = CanonicalRequest({example.method, example.path, query, example.headers}, signed_headers,
                                                 ValueOf(example.headers, "x-amz-content-sha256"));
  const std::string signature = Sign(SigningKey(ExampleIdentity().secret_key, "20130524", "us-east-1"),
                                     StringToSign("20130524T000000Z", scope, canonical));
  std::string names;
  for (const std::string& name : signed_headers) {
    names += (names.empty() ? "" : ";") + name;
  }
  example.headers["authorization"] = "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/" + scope +
                                     ", SignedHeaders=" + names + ", Signature=" + signature;
  return example;
}

Example Plain(const std::string& payload = kNoBytes) {
  return {"GET", "/b/k", "", {{"host", "h"}, {"x-amz-content-sha256", payload}, {"x-amz-date", "20130524T000000Z"}}};
}

const std::vector<std::string> kUsualHeaders = {"host", "x-amz-content-sha256", "x-amz-date"};

TEST(S3Signature, AcceptsThePublishedExampleOfAGet) {
  Signed result;
  const Failure failure = Check(GetExample(), result);
  EXPECT_FALSE(failure) << MessageOf(failure);
  EXPECT_EQ(result.body_form, EBodyForm::kPlainWithDigest);
  EXPECT_EQ(result.scope, "20130524/us-east-1/s3/aws4_request");
}

TEST(S3Signature, AcceptsThePublishedExampleOfAPut) {
  const std::string digest = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
  Signed result;
  const Failure failure =
      Check(ExampleOf("PUT", "/test%24file.text", "", "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
                      "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd",
                      {{"date", "Fri, 24 May 2013 00:00:00 GMT"},
                       {"x-amz-content-sha256", digest},
                       {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}),
            result);
  EXPECT_FALSE(failure) << MessageOf(failure);
  EXPECT_EQ(result.digest, digest);
}

TEST(S3Signature, AcceptsThePublishedExamplesWithQueries) {
  const std::string headers = "host;x-amz-content-sha256;x-amz-date";
  EXPECT_EQ(ErrorOf(ExampleOf("GET", "/", "lifecycle", headers,
                              "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543")),
            EError::kNone);
  EXPECT_EQ(ErrorOf(ExampleOf("GET", "/", "max-keys=2&prefix=J", headers,
                              "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7")),
            EError::kNone);
}

TEST(S3Signature, AcceptsThePublishedExampleOfALink) {
  Signed result;
  const Failure failure = Check(LinkExample(), result);
  EXPECT_FALSE(failure) << MessageOf(failure);
  EXPECT_EQ(result.body_form, EBodyForm::kPlain);
}

TEST(S3Signature, RefusesALinkBeforeAndAfterItsTime) {
  EXPECT_EQ(ErrorOf(LinkExample(), kExampleTime + 86400), EError::kNone);
  EXPECT_EQ(ErrorOf(LinkExample(), kExampleTime + 86401), EError::kAccessDenied);
  EXPECT_EQ(ErrorOf(LinkExample(), kExampleTime - 900), EError::kNone);
  EXPECT_EQ(ErrorOf(LinkExample(), kExampleTime - 901), EError::kAccessDenied);
}

TEST(S3Signature, RefusesALinkWhoseLifeIsNoNumberOfSeconds) {
  for (const char* const life : {"0", "604801", "-1", "day", ""}) {
    Example example = LinkExample();
    example.query.replace(example.query.find("86400"), 5, life);
    EXPECT_EQ(ErrorOf(example), EError::kAuthorizationQueryParametersError) << life;
  }
}

TEST(S3Signature, RefusesWhatDiffersFromWhatWasSigned) {
  Example other_method = GetExample();
  other_method.method = "PUT";
  Example other_path = GetExample();
  other_path.path = "/test.txu";
  Example other_query = GetExample();
  other_query.query = "versionId=1";
  Example other_header = GetExample();
  other_header.headers["range"] = "bytes=0-8";
  Example other_link = LinkExample();
  other_link.path = "/other.txt";
  for (const Example& example : {other_method, other_path, other_query, other_header, other_link}) {
    EXPECT_EQ(ErrorOf(example), EError::kSignatureDoesNotMatch);
  }
}

TEST(S3Signature, ShowsWhatItSignedWhenASignatureIsWrong) {
  Example example = GetExample();
  example.headers["range"] = "bytes=0-8";
  Signed result;
  const Failure failure = Check(example, result);
  std::string canonical;
  std::string to_sign;
  for (const auto& [name, value] : failure.details) {
    canonical = name == "CanonicalRequest" ? value : canonical;
    to_sign = name == "StringToSign" ? value : to_sign;
    EXPECT_EQ(value.find(ExampleIdentity().secret_key), std::string::npos) << name;
  }
  EXPECT_EQ(canonical, std::string("GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-8\n"
                                   "x-amz-content-sha256:") +
                           kNoBytes + "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n" +
                           kNoBytes);
  EXPECT_EQ(to_sign, "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" +
                         ToHex(DigestOf(EDigest::kSha256, canonical)));
}

TEST(S3Signature, TakesAClockThatIsFifteenMinutesOff) {
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime + 900), EError::kNone);
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime - 900), EError::kNone);
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime + 901), EError::kRequestTimeTooSkewed);
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime - 901), EError::kRequestTimeTooSkewed);
}

TEST(S3Signature, RefusesOtherKeysRegionsAndServices) {
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime, {"other", "secret", "us-east-1"}), EError::kInvalidAccessKeyId);
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime, {ExampleIdentity().access_key, "other", "us-east-1"}),
            EError::kSignatureDoesNotMatch);
  EXPECT_EQ(ErrorOf(GetExample(), kExampleTime, {ExampleIdentity().access_key, "", "us-east-1"}),
            EError::kInvalidAccessKeyId);
  Example no_key = Plain();
  no_key.headers["authorization"] =
      "AWS4-HMAC-SHA256 Credential=/20130524/us-east-1/s3/aws4_request, "
      "SignedHeaders=host, Signature=00";
  EXPECT_EQ(ErrorOf(no_key, kExampleTime, {"", "", "us-east-1"}), EError::kInvalidAccessKeyId);
  Signed result;
  const Failure failure =
      Check(GetExample(), result, kExampleTime, {ExampleIdentity().access_key, "x", "eu-central-1"});
  EXPECT_EQ(failure.error, EError::kAuthorizationHeaderMalformed);
  ASSERT_EQ(failure.details.size(), 1U);
  EXPECT_EQ(failure.details.front(), (std::pair<std::string, std::string>("Region", "eu-central-1")));
}

TEST(S3Signature, DeniesWhatIsNotSigned) {
  EXPECT_EQ(ErrorOf({"GET", "/", "", {{"host", "h"}}}), EError::kAccessDenied);
}

TEST(S3Signature, DoesNotTakeSignaturesOfVersionTwo) {
  EXPECT_EQ(ErrorOf({"GET", "/", "", {{"host", "h"}, {"authorization", "AWS key:c2lnbg=="}}}), EError::kInvalidRequest);
}

TEST(S3Signature, RefusesMalformedClaims) {
  const std::string scheme = "AWS4-HMAC-SHA256 ";
  const std::string credential = "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request";
  for (const std::string& value :
       {scheme, scheme + credential, scheme + credential + ", SignedHeaders=host", scheme + "nonsense",
        scheme + credential + ", SignedHeaders=range, Signature=00",
        scheme + credential + ", SignedHeaders=range;host, Signature=00",
        scheme + "Credential=a/b/c, SignedHeaders=host, Signature=00",
        scheme + "Credential=AKIAIOSFODNN7EXAMPLE/20130525/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=00",
        scheme +
            "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/ec2/aws4_request, SignedHeaders=host, Signature=00",
        scheme + "Credential=AKIAIOSFODNN7EXAMPLE//us-east-1/s3/aws4_request, SignedHeaders=host, Signature=00"}) {
    Example example = Plain();
    example.headers["authorization"] = value;
    EXPECT_EQ(ErrorOf(example), EError::kAuthorizationHeaderMalformed) << value;
  }
}

TEST(S3Signature, NeedsATimeAndAPayload) {
  Example no_time = Plain();
  no_time.headers.erase("x-amz-date");
  EXPECT_EQ(ErrorOf(SignedByClient(no_time, {"host", "x-amz-content-sha256"})), EError::kAccessDenied);
  Example date_only = no_time;
  date_only.headers["date"] = "Fri, 24 May 2013 00:00:00 GMT";
  EXPECT_EQ(ErrorOf(SignedByClient(date_only, {"date", "host", "x-amz-content-sha256"})), EError::kNone);
  Example no_payload = Plain();
  no_payload.headers.erase("x-amz-content-sha256");
  EXPECT_EQ(ErrorOf(SignedByClient(no_payload, {"host", "x-amz-date"})), EError::kInvalidRequest);
}

TEST(S3Signature, KnowsEveryFormOfABody) {
  const std::pair<const char*, EBodyForm> forms[] = {
      {"UNSIGNED-PAYLOAD", EBodyForm::kPlain},
      {"STREAMING-UNSIGNED-PAYLOAD-TRAILER", EBodyForm::kChunks},
      {"STREAMING-AWS4-HMAC-SHA256-PAYLOAD", EBodyForm::kSignedChunks},
      {"STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER", EBodyForm::kSignedChunksTrailer},
  };
  for (const auto& [payload, form] : forms) {
    Signed result;
    EXPECT_FALSE(Check(SignedByClient(Plain(payload), kUsualHeaders), result));
    EXPECT_EQ(result.body_form, form) << payload;
  }
  EXPECT_EQ(ErrorOf(SignedByClient(Plain("STREAMING-AWS4-ECDSA-P256-SHA256-PAYLOAD"), kUsualHeaders)),
            EError::kInvalidArgument);
  EXPECT_EQ(ErrorOf(SignedByClient(Plain(std::string(kNoBytes).substr(1)), kUsualHeaders)), EError::kInvalidArgument);
}

TEST(S3Signature, RefusesHeadersOfTheProtocolThatNobodySigned) {
  Example example = SignedByClient(Plain(), kUsualHeaders);
  example.headers["x-amz-copy-source"] = "/other/secret";
  EXPECT_EQ(ErrorOf(example), EError::kAccessDenied);
  example.headers.erase("x-amz-copy-source");
  example.headers["x-forwarded-for"] = "somebody";
  EXPECT_EQ(ErrorOf(example), EError::kNone);
}

TEST(S3Signature, WritesPathsQueriesAndHeadersInTheirCanonicalForm) {
  const Query query = ParseQuery("b=2&a=%20x+y&a=1&empty&%7E=%7e");
  const LowerHeaders headers = {{"host", "  h  "}, {"x-amz-meta-a", "a  b \t c"}};
  EXPECT_EQ(CanonicalRequest({"GET", "/b//k/../%2E/a%20b+c%2fd%C3%A9*", query, headers}, {"host", "x-amz-meta-a"}, "P"),
            "GET\n/b//k/.././a%20b%2Bc/d%C3%A9%2A\na=%20x%20y&a=1&b=2&empty=&~=~\nhost:h\nx-amz-meta-a:a b c\n\n"
            "host;x-amz-meta-a\nP");
}

TEST(S3Signature, ReadsTimesOfOneFormOnly) {
  EXPECT_EQ(ParseTimestamp("20130524T000000Z"), kExampleTime);
  EXPECT_EQ(ParseTimestamp("19700101T000001Z"), 1);
  EXPECT_EQ(ParseTimestamp("20240229T235959Z"), 1709251199);
  for (const char* const text : {"", "20130524T000000", "20130524 000000Z", "20230229T000000Z", "20131324T000000Z",
                                 "20130524T240000Z", "2013052aT000000Z", "19691231T235959Z"}) {
    EXPECT_EQ(ParseTimestamp(text), -1) << text;
  }
}

// The key of a day is kept; it must not be taken for another one.
TEST(S3Signature, ChecksWithTheKeyThatBelongsToTheRequest) {
  const Identity other{"AKIAIOSFODNN7EXAMPLE", "another secret", "us-east-1"};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ErrorOf(GetExample()), EError::kNone);
    EXPECT_EQ(ErrorOf(GetExample(), kExampleTime, other), EError::kSignatureDoesNotMatch);
    EXPECT_EQ(ErrorOf(LinkExample()), EError::kNone);
  }
}

}  // namespace
}  // namespace Tansy::CloudStorage::S3
