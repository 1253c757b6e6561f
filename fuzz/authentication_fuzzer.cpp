// Authentication: challenge parameters from any text, and the Basic and
// Digest answers built from them.
//
// Input: a flags byte, then texts separated by 0x1f bytes: the challenge
// parameters, user, password, method, URI; whatever follows is a second
// challenge's parameters.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
  // What the client cannot compute correctly it does not answer, and counts nothing.
  std::string algorithm = params.Lookup("algorithm", "");
  std::string base = algorithm.empty() ? "MD5" : algorithm;
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool session = base.size() > 5 && base.ends_with("-SESS");
  if (session) base.resize(base.size() - 5);
  const bool known = base == "MD5" || base == "SHA-256" || base == "SHA-512-256";
  const bool withQop = params.HasKey("qop");
  bool offersAuth = false;
  const std::string qop = params.Lookup("qop", "");
  for (std::string_view rest = qop; !offersAuth;) {
    const size_t comma = rest.find(',');
    offersAuth = zelborfm::EqualsIgnoreCase(zelborfm::Trim(rest.substr(0, comma)), "auth");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const int64_t count = auth.NonceCount(nonce);
  if (!known || (withQop && !offersAuth)) {
    FUZZ_CHECK(data.empty());
    FUZZ_CHECK(count == countBefore);
    return;
  }
  FUZZ_CHECK(data.rfind("Digest username=\"", 0) == 0);
  // Every counted answer to a nonce counts one up, in eight hexadecimal digits.
  const bool counted = withQop || session;
  FUZZ_CHECK(count == countBefore + (counted ? 1 : 0));
  char nc[32];
  std::snprintf(nc, sizeof nc, "%08llx", static_cast<unsigned long long>(count));
  // Read back as a server would, every field keeps its value, whatever quotes
  // or backslashes the values hold.
  const Dictionary fields = ParseAuthenticationParams(std::string_view(data).substr(7));
  FUZZ_CHECK(fields.Lookup("username", "<none>") == user);
  FUZZ_CHECK(fields.Lookup("realm", "<none>") == params.Lookup("realm", ""));
  FUZZ_CHECK(fields.Lookup("nonce", "<none>") == nonce);
  FUZZ_CHECK(fields.Lookup("uri", "<none>") == params.Lookup("uri", "/"));
  FUZZ_CHECK(fields.Lookup("algorithm", "") == algorithm);
  FUZZ_CHECK(fields.Lookup("qop", "<none>") == (withQop ? "auth" : "<none>"));
  FUZZ_CHECK(fields.Lookup("nc", "<none>") == (withQop ? std::string(nc) : "<none>"));
  FUZZ_CHECK(fields.Lookup("cnonce", "<none>") == (counted ? "0a4f113b" : "<none>"));
  const size_t digits = base == "MD5" ? 32 : 64;
  const std::string response = fields.Lookup("response", "");
  FUZZ_CHECK(response.size() == digits && IsLowerHex(response));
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

  // Every challenge of a header value: the one chosen is one of them, a
  // Digest whenever an answerable Digest is there, Basic only when none is.
  const std::vector<zelborfm::AuthenticationChallenge> all = zelborfm::ParseChallenges(challenge);
  const zelborfm::AuthenticationChallenge* chosen = zelborfm::ChooseChallenge(all);
  if (chosen) {
    FUZZ_CHECK(chosen >= all.data() && chosen < all.data() + all.size());
    const bool digest = zelborfm::EqualsIgnoreCase(chosen->scheme, "Digest");
    FUZZ_CHECK(digest || zelborfm::EqualsIgnoreCase(chosen->scheme, "Basic"));
    Authenticator probe;
    probe.nonceSource = [] { return std::string("c"); };
    FUZZ_CHECK(!probe.CreateAuthenticationData(chosen->scheme, "u", "p", chosen->params).empty());
    if (!digest) {
      for (const auto& c : all) {
        if (!zelborfm::EqualsIgnoreCase(c.scheme, "Digest")) continue;
        FUZZ_CHECK(probe.CreateAuthenticationData(c.scheme, "u", "p", c.params).empty());
      }
    }
  }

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
      other.SetValue("qop", "auth");  // answers that count their nonce
      other.SetValue("algorithm", "MD5");
      CheckAnswer(auth, "Digest", user, password, other);
    }
    FUZZ_CHECK(auth.NonceCount(first) == 0);
  }
  return 0;
}
