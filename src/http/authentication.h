#pragma once
// HTTP authentication toward servers (401) and proxies (407): challenge
// parameters, Basic and Digest (MD5, qop=auth) credentials, per-nonce counts
// and client nonces.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "base/dictionary.h"

namespace zelborfm {

// The parameters of a challenge ('realm="x", nonce="y", qop="auth"'): name ->
// value, names matched without regard to case. Values may be quoted strings
// (with backslash escapes, commas allowed inside) or plain tokens; a later
// parameter of the same name replaces an earlier one.
Dictionary ParseAuthenticationParams(std::string_view text);

// A new client nonce: 25 letters and digits from the operating system's
// secure random source.
std::string CreateNonce();

// What one client keeps between challenges.
class Authenticator {
 public:
  // Source of client nonces; tests install a fixed one.
  std::function<std::string()> nonceSource = CreateNonce;

  // The complete Authorization (or Proxy-Authorization) value for scheme
  // ("Basic" or "Digest", any letter case), or empty for any other scheme.
  // Digest reads "realm", "nonce", "opaque", "method" (default GET) and "uri"
  // (default "/") from params.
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
