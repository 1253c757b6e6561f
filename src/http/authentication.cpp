/*
 * Turns WWW-Authenticate and Proxy-Authenticate values into challenges, picks the one to answer,
 * and builds the Basic or Digest credential for it. ParseChallenges splits a value at commas
 * outside quoted strings, starts a challenge at each scheme token and merges the rest through
 * ParseAuthenticationParams. ChooseChallenge ranks Digest challenges with DigestRank and
 * Answerable, and falls back to Basic. CreateAuthenticationData repeats the Answerable check,
 * counts each server nonce in the Authenticator's bounded nonces_ map, takes a client nonce from
 * nonceSource and hashes with the chosen algorithm.
 */
#include "http/authentication.h"

#include <cctype>
#include <cstdio>
#include <iterator>

#include "base/crypto.h"
#include "base/strings.h"
#include "http/http_socket.h"

namespace zelborfm {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Empty list items such as ",," are passed over here; i ends at text.size() when only blanks and
// commas remain.
void SkipBlanksAndCommas(std::string_view text, size_t& i) {
  while (i < text.size() && (IsBlank(text[i]) || text[i] == ',')) ++i;
}

// The Digest algorithms the client computes, strongest last.
struct DigestAlgorithm {
  std::string_view name;
  std::string (*hash)(std::string_view);
};
// DigestRank returns the index into this table, and ChooseChallenge keeps the higher index, so the
// order here is the order of preference.
constexpr DigestAlgorithm kDigestAlgorithms[] = {
    {"MD5", MD5}, {"SHA-256", SHA256}, {"SHA-512-256", SHA512_256}};

// The algorithm named by a challenge ("MD5" when none), its rank among
// kDigestAlgorithms and whether it is a -sess variant; rank -1 for one the
// client does not know.
int DigestRank(std::string_view algorithm, bool* session) {
  std::string_view name = algorithm.empty() ? std::string_view("MD5") : algorithm;
  *session = false;
  constexpr std::string_view kSess = "-sess";
  // The size test needs a name before the suffix, so "-sess" alone stays unknown (rank -1).
  // "SHA-256-sess" sets session and ranks 1, the same rank as "SHA-256".
  if (name.size() > kSess.size() &&
      EqualsIgnoreCase(name.substr(name.size() - kSess.size()), kSess)) {
    *session = true;
    name.remove_suffix(kSess.size());
  }
  for (size_t i = 0; i < std::size(kDigestAlgorithms); ++i)
    if (EqualsIgnoreCase(name, kDigestAlgorithms[i].name)) return static_cast<int>(i);
  return -1;
}

// Whether a comma-separated qop list holds "auth" (not only "auth-int").
bool OffersAuth(std::string_view qop) {
  while (!qop.empty()) {
    // For the last item, comma is npos and substr takes the rest. For "auth-int, auth", "auth-int"
    // fails, then " auth" is trimmed and matches.
    const size_t comma = qop.find(',');
    if (EqualsIgnoreCase(Trim(qop.substr(0, comma)), "auth")) return true;
    if (comma == std::string_view::npos) break;
    qop.remove_prefix(comma + 1);
  }
  return false;
}

// A Digest challenge the client can answer correctly: a known algorithm, and
// qop=auth among the offered ones when qop is given at all.
bool Answerable(const AuthenticationChallenge& c) {
  bool session = false;
  if (DigestRank(c.params.Lookup("algorithm", ""), &session) < 0) return false;
  // Without qop, a known algorithm is enough, and the answer takes the form without nc and cnonce.
  return !c.params.HasKey("qop") || OffersAuth(c.params.Value("qop"));
}

// The data of schemes such as Negotiate ("abc+/9=="), which is no parameter.
bool IsToken68(std::string_view s) {
  size_t k = 0;
  while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) ||
                          std::string_view("-._~+/").find(s[k]) != std::string_view::npos))
    ++k;
  if (k == 0) return false;
  while (k < s.size() && s[k] == '=') ++k;
  // '=' is allowed only as trailing padding: "abc+/9==" passes, while "realm=x" fails because text
  // follows the '='.
  return k == s.size();
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A quoted-string's content: a quote or backslash inside a value (a realm such
// as My "Home") would otherwise end the field early.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Dictionary ParseAuthenticationParams(std::string_view text) {
  Dictionary params;
  size_t i = 0;
  SkipBlanksAndCommas(text, i);
  while (i < text.size()) {
    size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && text[i] != ',' && !IsBlank(text[i])) ++i;
    std::string_view name = text.substr(nameStart, i - nameStart);
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          // A backslash makes the next character literal, so \" does not close the value. A
          // backslash as the last character is kept.
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          value += text[i];
        }
        // An unclosed quote takes the rest of text as the value.
        if (i < text.size()) ++i;  // the closing quote
      } else {
        size_t valueStart = i;
        while (i < text.size() && text[i] != ',' && !IsBlank(text[i])) ++i;
        value = std::string(text.substr(valueStart, i - valueStart));
      }
    }
    // A name without '=' is stored with an empty value, and a repeated name replaces the earlier
    // value.
    if (!name.empty()) params.SetValue(name, std::move(value));
    // Anything up to the next comma does not belong to a parameter.
    while (i < text.size() && text[i] != ',') ++i;
    SkipBlanksAndCommas(text, i);
  }
  return params;
}

std::vector<AuthenticationChallenge> ParseChallenges(std::string_view value) {
  std::vector<AuthenticationChallenge> challenges;
  size_t i = 0;
  while (i < value.size()) {
    // One comma-separated item; a quoted string may hold commas.
    SkipBlanksAndCommas(value, i);
    const size_t start = i;
    bool quoted = false;
    // Commas inside quotes do not end the item. Inside quotes, the character after a backslash is
    // skipped, so an escaped quote does not flip the state.
    for (; i < value.size() && (quoted || value[i] != ','); ++i) {
      if (quoted && value[i] == '\\' && i + 1 < value.size())
        ++i;
      else if (value[i] == '"')
        quoted = !quoted;
    }
    std::string_view item = Trim(value.substr(start, i - start));
    if (item.empty()) continue;
    // "Scheme" or "Scheme rest" starts a challenge; "name=value" belongs to one.
    size_t t = 0;
    while (t < item.size() && IsTokenChar(item[t])) ++t;
    size_t after = t;
    while (after < item.size() && IsBlank(item[after])) ++after;
    // For 'Digest realm="a"', t is 6 and item[7] is 'r', so a scheme starts. For 'nonce="1"',
    // item[5] is '=', so the item is a parameter.
    const bool isParam = t > 0 && after < item.size() && item[after] == '=';
    if (!isParam && t > 0) {
      challenges.push_back({std::string(item.substr(0, t)), {}});
      // What follows the scheme, such as 'realm="a"', is parsed below as the first parameter of
      // the new challenge.
      item.remove_prefix(after);
      // Token68 data is not stored anywhere; the challenge keeps no parameters from it.
      if (item.empty() || IsToken68(item)) continue;  // no parameters
    }
    if (challenges.empty()) continue;  // parameters before any scheme belong to none
    Dictionary params = ParseAuthenticationParams(item);
    // Each item's parameters join the latest challenge, and a later name replaces an earlier one.
    for (int64_t k = 0; k < params.Count(); ++k)
      challenges.back().params.SetValue(params.Key(k), params.Value(params.Key(k)));
  }
  return challenges;
}

const AuthenticationChallenge* ChooseChallenge(const std::vector<AuthenticationChallenge>& all) {
  const AuthenticationChallenge* best = nullptr;
  int bestRank = -1;
  for (const auto& c : all) {
    if (!EqualsIgnoreCase(c.scheme, "Digest") || !Answerable(c)) continue;
    bool session = false;
    const int rank = DigestRank(c.params.Lookup("algorithm", ""), &session);
    // Strict comparison keeps the first challenge among equal ranks. A -sess variant has the same
    // rank as its base algorithm.
    if (rank > bestRank) {
      best = &c;
      bestRank = rank;
    }
  }
  if (best) return best;
  // Reached only when no Digest challenge was answerable.
  for (const auto& c : all)
    if (EqualsIgnoreCase(c.scheme, "Basic")) return &c;
  return nullptr;
}

std::string CreateNonce() {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string nonce;
  // Dropped bytes can leave one batch of 32 short of 25 characters, so batches are drawn until the
  // nonce is full.
  while (nonce.size() < 25) {
    for (unsigned char byte : SecureRandomBytes(32)) {
      // 248 = 4 * 62: bytes above it are dropped so that every letter is equally likely.
      if (byte >= 248 || nonce.size() == 25) continue;
      nonce += kAlphabet[byte % 62];
    }
  }
  return nonce;
}

std::string Authenticator::CreateAuthenticationData(std::string_view scheme,
                                                    const std::string& user,
                                                    const std::string& password,
                                                    const Dictionary& params) {
  // Basic ignores params and sends user and password joined by a colon.
  if (EqualsIgnoreCase(scheme, "Basic")) return "Basic " + EncodeBase64(user + ":" + password, 0);
  if (!EqualsIgnoreCase(scheme, "Digest")) return {};

  const AuthenticationChallenge challenge{std::string(scheme), params};
  if (!Answerable(challenge)) return {};
  const std::string algorithm = params.Lookup("algorithm", "");
  bool session = false;
  // Answerable has already rejected an unknown algorithm, so the rank is a valid index here.
  const auto hash = kDigestAlgorithms[DigestRank(algorithm, &session)].hash;
  // The hash returns raw bytes; the digest strings use their lower-case hex form.
  const auto H = [hash](const std::string& text) { return HTTPSocket::EncodeHex(hash(text)); };
  const bool withQop = params.HasKey("qop");

  const std::string nonce = params.Lookup("nonce", "");
  const std::string realm = params.Lookup("realm", "");
  const std::string method = params.Lookup("method", "GET");
  const std::string uri = params.Lookup("uri", "/");
  std::string nc;
  std::string cnonce;
  // The count and client nonce are needed only when qop is answered or the algorithm is a -sess
  // variant.
  if (withQop || session) {
    if (!nonces_.HasKey(nonce)) {
      // When the map is full, the nonce seen first is dropped to make room; a nonce already known
      // keeps its place in nonceOrder_.
      if (nonceOrder_.size() >= kMaxRememberedNonces) {
        nonces_.Remove(nonceOrder_.front());
        nonceOrder_.pop_front();
      }
      nonceOrder_.push_back(nonce);
    }
    // The first answer to a nonce gets count 1, which is sent as "00000001".
    const int64_t count = nonces_.Lookup(nonce, 0) + 1;
    nonces_.SetValue(nonce, count);
    char text[24];
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(count));
    nc = text;
    cnonce = nonceSource();
  }

  std::string ha1 = H(user + ":" + realm + ":" + password);
  // For -sess, HA1 is hashed again with the server nonce and the client nonce.
  if (session) ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
  const std::string ha2 = H(method + ":" + uri);
  // With qop the response is H(HA1:nonce:nc:cnonce:auth:HA2); without it, H(HA1:nonce:HA2).
  const std::string response = withQop
                                   ? H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                   : H(ha1 + ":" + nonce + ":" + ha2);

  std::string data = "Digest username=" + Quoted(user) + ", realm=" + Quoted(realm) +
                     ", nonce=" + Quoted(nonce) + ", uri=" + Quoted(uri);
  // The algorithm is echoed unquoted, as the server wrote it, and only when the challenge named
  // one.
  if (!algorithm.empty()) data += ", algorithm=" + algorithm;
  if (withQop)
    data += ", qop=auth, nc=" + nc + ", cnonce=" + Quoted(cnonce);
  else if (session)
    data += ", cnonce=" + Quoted(cnonce);
  data += ", response=" + Quoted(response) + ", ";
  if (params.HasKey("opaque")) data += "opaque=" + Quoted(params.Value("opaque"));
  return data;
}

}  // namespace zelborfm
