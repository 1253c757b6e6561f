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

#include "fuzz_input.h"
#include "http/authentication.h"
#include "platform/crypto.h"
#include "platform/dictionary.h"
#include "platform/strings.h"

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
  FUZZ_CHECK(data.rfind("Digest username=\"" + user + "\", realm=\"", 0) == 0);
  // Every answer to a nonce counts one up, written in eight digits.
  const int64_t count = auth.NonceCount(nonce);
  FUZZ_CHECK(count == countBefore + 1);
  char nc[96];
  std::snprintf(nc, sizeof nc, ", qop=auth, nc=%08lld, cnonce=\"0a4f113b\", response=\"",
                static_cast<long long>(count));
  FUZZ_CHECK(data.find(nc) != std::string::npos);
  // The response hash closes the answer, or comes just before opaque.
  std::string tail = "\", ";
  if (params.HasKey("opaque")) tail += "opaque=\"" + params.Value("opaque") + "\"";
  FUZZ_CHECK(data.size() >= 32 + tail.size() && data.ends_with(tail));
  const std::string response = data.substr(data.size() - tail.size() - 32, 32);
  FUZZ_CHECK(IsLowerHex(response));
  FUZZ_CHECK(data.substr(0, data.size() - tail.size() - 32).ends_with(", response=\""));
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
