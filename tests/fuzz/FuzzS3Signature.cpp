// Requests of the S3 protocol as their signature covers them. Lines: method, path, query, then headers ("name: value").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Require.h"
#include "StorageServer/S3Server/S3LinkV2.h"
#include "StorageServer/S3Server/S3Signature.h"

namespace {

using namespace Tansy::CloudStorage::S3;

constexpr std::time_t kNow = 1369353600;
const Identity kIdentity = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};

std::string TakeLine(std::string_view& text) {
  const std::string line(text.substr(0, text.find('\n')));
  text.remove_prefix(std::min(line.size() + 1, text.size()));
  return line;
}

LowerHeaders HeadersOf(std::string_view text) {
  TansyNet::Headers headers;
  while (!text.empty()) {
    const std::string line = TakeLine(text);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      headers.emplace(line.substr(0, colon), Trim(std::string_view(line).substr(colon + 1)));
    }
  }
  return LowerNames(headers);
}

void CheckTexts(const std::string& text) {
  Require(PercentDecode(PercentEncode(text)) == text);
  Require(PercentDecode(PercentEncodePath(text)) == text);
  Require(KeyOfName(NameOfKey(text)) == text && Tansy::CloudStorage::IsCanonicalName(NameOfKey(text)));
  // What two clients may write differently has one canonical form.
  const std::string canonical = PercentEncodePath(PercentDecode(text));
  Require(PercentEncodePath(PercentDecode(canonical)) == canonical);
  for (const QueryParameter& parameter : ParseQuery(text)) {
    const Query again = ParseQuery(PercentEncode(parameter.name) + "=" + PercentEncode(parameter.value));
    Require(parameter.name.empty() || (again.at(0).name == parameter.name && again.at(0).value == parameter.value));
  }
}

// What a client signs is taken, and nothing else is.
void CheckSigned(const std::string& method, const std::string& path, const Query& query, LowerHeaders headers) {
  headers["host"] = "h";
  headers["x-amz-date"] = "20130524T000000Z";
  headers["x-amz-content-sha256"] = "UNSIGNED-PAYLOAD";
  headers.erase("authorization");
  std::vector<std::string> names;
  std::string list;
  for (const auto& [name, value] : headers) {
    if (name.find_first_of(";, =\t\r") == std::string::npos && (name == "host" || name.starts_with("x-amz-"))) {
      names.push_back(name);
      list += (list.empty() ? "" : ";") + name;
    } else if (name.starts_with("x-amz-")) {
      return;  // no client can list such a header
    }
  }
  if (FindParameter(query, "X-Amz-Algorithm") != nullptr || FindParameter(query, "X-Amz-Signature") != nullptr) {
    return;
  }
  const std::string scope = "20130524/us-east-1/s3/aws4_request";
  const std::string canonical = CanonicalRequest({method, path, query, headers}, names, "UNSIGNED-PAYLOAD");
  const std::string signature = Sign(SigningKey(kIdentity.secret_key, "20130524", "us-east-1"),
                                     StringToSign("20130524T000000Z", scope, canonical));
  headers["authorization"] = "AWS4-HMAC-SHA256 Credential=" + kIdentity.access_key + "/" + scope +
                             ",SignedHeaders=" + list + ",Signature=" + signature;
  Signed result;
  Require(!CheckSignature(result, {method, path, query, headers}, kIdentity, kNow));
  Require(result.signature == signature);
  Signed other;
  Require(bool(CheckSignature(other, {method + "X", path, query, headers}, kIdentity, kNow)));
  Require(bool(CheckSignature(other, {method, path + "x", query, headers}, kIdentity, kNow)));
  Query more = query;
  more.push_back({"x", "y"});
  Require(bool(CheckSignature(other, {method, path, more, headers}, kIdentity, kNow)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckTexts(std::string(text));
  const std::string method = TakeLine(text);
  const std::string path = TakeLine(text);
  const Query query = ParseQuery(TakeLine(text));
  const LowerHeaders headers = HeadersOf(text);
  CheckSigned(method, path, query, headers);
  // Nobody gets in by luck: the corpus holds one request that is signed, and this one is no longer timely.
  constexpr std::time_t kLongAfter = kNow + 1000000000;
  Signed result;
  Require(bool(CheckSignature(result, {method, path, query, headers}, kIdentity, kLongAfter)));
  Require(!IsLinkV2(query) || bool(CheckLinkV2({method, path, query, headers}, "", {"other", "keys", ""}, kNow)));
  return 0;
}
