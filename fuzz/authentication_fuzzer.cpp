// Authentication: challenge parameters from any text, and the Basic and
// Digest answers built from them.
//
// Input: a flags byte, then texts separated by 0x1f bytes: the challenge
// parameters, user, password, method, URI; whatever follows is a second
// challenge's parameters.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/dictionary.h"
#include "base/strings.h"
#include "fuzz_input.h"
#include "http/authentication.h"

using zelborfm::Authenticator;
using zelborfm::Dictionary;
using zelborfm::ParseAuthenticationParams;

namespace {

constexpr char kSeparator = '\x1f';

// Parameters written back as name="value" pairs parse to the same map.
void CheckReparse(const Dictionary& params) {
  std::string text;
  for (int64_t i = 0; i < params.Count(); ++i) {
    const std::string& name = params.Key(i);
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of("=, \t") == std::string::npos);
    if (i) text += ", ";
    text += name + "=\"";
    for (char c : params.Value(name)) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  const Dictionary again = ParseAuthenticationParams(text);
  FUZZ_CHECK(again.Count() == params.Count());
  for (int64_t i = 0; i < params.Count(); ++i) {
    FUZZ_CHECK(again.Key(i) == params.Key(i));
    FUZZ_CHECK(again.Value(again.Key(i)) == params.Value(params.Key(i)));
  }
}

bool IsLowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void CheckAnswer(Authenticator& auth, const std::string& scheme, const std::string& user,
                 const std::string& password, const Dictionary& params) {
  const std::string nonce = params.Lookup("nonce", "");
  const int64_t countBefore = auth.NonceCount(nonce);
  const std::string data = auth.CreateAuthenticationData(scheme, user, password, params);
  if (zelborfm::EqualsIgnoreCase(scheme, "Basic")) {
    FUZZ_CHECK(data == "Basic " + zelborfm::EncodeBase64(user + ":" + password, 0));
    return;
  }
  if (!zelborfm::EqualsIgnoreCase(scheme, "Digest")) {
    FUZZ_CHECK(data.empty());
    return;
  }
  FUZZ_CHECK(data.rfind("Digest username=\"", 0) == 0);
  // Every answer to a nonce counts one up, written in eight digits.
  const int64_t count = auth.NonceCount(nonce);
  FUZZ_CHECK(count == countBefore + 1);
  char nc[32];
  std::snprintf(nc, sizeof nc, "%08lld", static_cast<long long>(count));
  // Read back as a server would, every field keeps its value, whatever quotes
  // or backslashes the values hold.
  const Dictionary fields = ParseAuthenticationParams(std::string_view(data).substr(7));
  FUZZ_CHECK(fields.Lookup("username", "<none>") == user);
  FUZZ_CHECK(fields.Lookup("realm", "<none>") == params.Lookup("realm", ""));
  FUZZ_CHECK(fields.Lookup("nonce", "<none>") == nonce);
  FUZZ_CHECK(fields.Lookup("uri", "<none>") == params.Lookup("uri", "/"));
  FUZZ_CHECK(fields.Lookup("qop", "<none>") == "auth");
  FUZZ_CHECK(fields.Lookup("nc", "<none>") == nc);
  FUZZ_CHECK(fields.Lookup("cnonce", "<none>") == "0a4f113b");
  const std::string response = fields.Lookup("response", "");
  FUZZ_CHECK(response.size() == 32 && IsLowerHex(response));
  if (params.HasKey("opaque")) {
    FUZZ_CHECK(fields.Lookup("opaque", "<none>") == params.Value("opaque"));
  } else {
    FUZZ_CHECK(data.ends_with("\", ") && !fields.HasKey("opaque"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelborfm::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const std::string challenge = in.Text(4096, kSeparator);
  const std::string user = in.Text(256, kSeparator);
  const std::string password = in.Text(256, kSeparator);
  const std::string method = in.Text(32, kSeparator);
  const std::string uri = in.Text(1024, kSeparator);
  const std::string second(in.Rest());

  // The scheme is the challenge's first word, as in a WWW-Authenticate value.
  std::string_view text = challenge;
  const size_t blank = text.find(' ');
  const std::string scheme(text.substr(0, blank));
  text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);

  Dictionary params = ParseAuthenticationParams(text);
  CheckReparse(params);
  CheckReparse(ParseAuthenticationParams(second));

  Authenticator auth;
  auth.nonceSource = [] { return std::string("0a4f113b"); };
  if (flags & 1) params.SetValue("method", method);
  if (flags & 2) params.SetValue("uri", uri);
  CheckAnswer(auth, scheme, user, password, params);
  CheckAnswer(auth, scheme, user, password, params);

  // Many fresh nonces: the map stays bounded and forgets the oldest first.
  if (flags & 4) {
    const std::string first = params.Lookup("nonce", "");
    for (size_t i = 0; i < Authenticator::kMaxRememberedNonces; ++i) {
      Dictionary other = ParseAuthenticationParams(second);
      other.SetValue("nonce", first + "#" + std::to_string(i));
      CheckAnswer(auth, "Digest", user, password, other);
    }
    FUZZ_CHECK(auth.NonceCount(first) == 0);
  }
  return 0;
}
