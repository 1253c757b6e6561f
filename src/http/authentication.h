#pragma once
// HTTP authentication toward servers (401) and proxies (407): challenges and
// their parameters, Basic and Digest credentials (MD5, SHA-256 and
// SHA-512-256, each also as -sess; qop=auth), per-nonce counts and client
// nonces.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dictionary.h"

namespace zelborfm {

// The parameters of a challenge ('realm="x", nonce="y", qop="auth"'): name ->
// value, names matched without regard to case. Values may be quoted strings
// (with backslash escapes, commas allowed inside) or plain tokens; a later
// parameter of the same name replaces an earlier one.
Dictionary ParseAuthenticationParams(std::string_view text);

// One challenge of a WWW-Authenticate or Proxy-Authenticate value.
struct AuthenticationChallenge {
  std::string scheme;
  Dictionary params;
};

// Every challenge of one header value, in order. A value may hold several
// ('Digest realm="a", nonce="1", algorithm=SHA-256, Basic realm="a"'): a new
// one starts at an item that begins with a scheme token.
std::vector<AuthenticationChallenge> ParseChallenges(std::string_view value);

// The challenge the client answers, or none: the Digest challenge with the
// strongest algorithm it can compute (SHA-512-256, then SHA-256, then MD5;
// each also as -sess), the first one offered among equals, whose qop, when
// given, offers "auth"; Basic only when no such Digest is offered.
const AuthenticationChallenge* ChooseChallenge(const std::vector<AuthenticationChallenge>& all);

// A new client nonce: 25 letters and digits from the operating system's
// secure random source.
std::string CreateNonce();

// What one client keeps between challenges.
class Authenticator {
 public:
  // Source of client nonces; tests install a fixed one.
  std::function<std::string()> nonceSource = CreateNonce;

  // The complete Authorization (or Proxy-Authorization) value for scheme
  // ("Basic" or "Digest", any letter case), or empty for any other scheme or
  // a Digest challenge it cannot answer. Digest reads "realm", "nonce",
  // "opaque", "algorithm" (default MD5), "qop" (answered with auth when it
  // offers it; without qop the answer has no count or client nonce),
  // "method" (default GET) and "uri" (default "/") from params. The nonce
  // count goes out as 8 hexadecimal digits.
  std::string CreateAuthenticationData(std::string_view scheme, const std::string& user,
                                       const std::string& password, const Dictionary& params);

  // How many Digest answers have used this server nonce.
  int64_t NonceCount(const std::string& nonce) const { return nonces_.Lookup(nonce, 0); }

  // The nonce of the latest challenge that carried one.
  std::string lastServerNonce;

  // Server nonces remembered at most; the oldest is forgotten first, so a
  // server that sends a new nonce every time cannot grow the map without end.
  static constexpr size_t kMaxRememberedNonces = 64;

 private:
  BasicDictionary<int64_t> nonces_;
  std::deque<std::string> nonceOrder_;
};

}  // namespace zelborfm
