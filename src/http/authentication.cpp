#include "http/authentication.h"

#include <cstdio>

#include "base/crypto.h"
#include "base/strings.h"
#include "http/http_socket.h"

namespace zelborfm {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanksAndCommas(std::string_view text, size_t& i) {
  while (i < text.size() && (IsBlank(text[i]) || text[i] == ',')) ++i;
}

std::string Md5Hex(const std::string& text) { return HTTPSocket::EncodeHex(MD5(text)); }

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
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          value += text[i];
        }
        if (i < text.size()) ++i;  // the closing quote
      } else {
        size_t valueStart = i;
        while (i < text.size() && text[i] != ',' && !IsBlank(text[i])) ++i;
        value = std::string(text.substr(valueStart, i - valueStart));
      }
    }
    if (!name.empty()) params.SetValue(name, std::move(value));
    // Anything up to the next comma does not belong to a parameter.
    while (i < text.size() && text[i] != ',') ++i;
    SkipBlanksAndCommas(text, i);
  }
  return params;
}

std::string CreateNonce() {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string nonce;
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
  if (EqualsIgnoreCase(scheme, "Basic")) return "Basic " + EncodeBase64(user + ":" + password, 0);
  if (!EqualsIgnoreCase(scheme, "Digest")) return {};

  const std::string nonce = params.Lookup("nonce", "");
  const std::string realm = params.Lookup("realm", "");
  if (!nonces_.HasKey(nonce)) {
    if (nonceOrder_.size() >= kMaxRememberedNonces) {
      nonces_.Remove(nonceOrder_.front());
      nonceOrder_.pop_front();
    }
    nonceOrder_.push_back(nonce);
  }
  const int64_t count = nonces_.Lookup(nonce, 0) + 1;
  nonces_.SetValue(nonce, count);
  char nc[24];
  std::snprintf(nc, sizeof nc, "%08lld", static_cast<long long>(count));
  const std::string cnonce = nonceSource();
  const std::string method = params.Lookup("method", "GET");
  const std::string uri = params.Lookup("uri", "/");

  const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = Md5Hex(method + ":" + uri);
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);

  std::string data = "Digest username=" + Quoted(user) + ", realm=" + Quoted(realm) +
                     ", nonce=" + Quoted(nonce) + ", uri=" + Quoted(uri) + ", qop=auth, nc=" + nc +
                     ", cnonce=" + Quoted(cnonce) + ", response=" + Quoted(response) + ", ";
  if (params.HasKey("opaque")) data += "opaque=" + Quoted(params.Value("opaque"));
  return data;
}

}  // namespace zelborfm
