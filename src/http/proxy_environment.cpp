/*
 * Chooses the proxy for a URL from environment variables and applies it to an HTTPSocket.
 * ProxyFromEnvironment picks a variable by the URL's scheme, then gives no proxy when
 * NoProxyMatches finds the host in the exception list, and otherwise returns ParseProxySetting's
 * result. NoProxyMatches splits the list, and EntryMatches compares each entry as an address with
 * a prefix length, a plain address, or a name suffix. UseProxy sets the address and port and, when
 * credentials are present, wraps the authentication handler so they answer the first challenge
 * only once.
 */
#include "http/proxy_environment.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "http/http_socket.h"
#include "http/url.h"

namespace zelborfm {

namespace {

// An address and its length in bytes (4 or 16), or 0 when text is none.
size_t ParseAddress(std::string_view text, unsigned char out[16]) {
  // inet_pton needs a NUL-terminated string, so the view is copied.
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), out) == 1) return 4;
  if (inet_pton(AF_INET6, s.c_str(), out) == 1) return 16;
  return 0;
}

bool EntryMatches(std::string_view entry, std::string_view host) {
  // The brackets are removed and whatever follows them is kept: "[fe80::]/10" becomes "fe80::/10"
  // and is matched again.
  if (entry.starts_with('[')) {  // [::1] or [fe80::]/10
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    std::string bare(entry.substr(1, close - 1));
    bare += entry.substr(close + 1);
    return EntryMatches(bare, host);
  }
  unsigned char hostAddress[16];
  // hostLength is 0 when the host is a name rather than an address.
  const size_t hostLength = ParseAddress(host, hostAddress);
  const size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    unsigned char network[16];
    const size_t length = ParseAddress(entry.substr(0, slash), network);
    const int64_t bits = ValInt(entry.substr(slash + 1));
    // The families must agree, and the prefix must lie between 0 and the address width; a prefix
    // of 0 matches every address of that family.
    if (length == 0 || length != hostLength || bits < 0 || bits > static_cast<int64_t>(length * 8))
      return false;
    for (int64_t b = 0; b < bits; ++b) {
      const unsigned char mask = static_cast<unsigned char>(0x80 >> (b % 8));
      if ((network[b / 8] & mask) != (hostAddress[b / 8] & mask)) return false;
    }
    return true;
  }
  if (hostLength > 0) {
    unsigned char address[16];
    // A name entry fails to parse, giving 0, which is never equal to an address host's length.
    return ParseAddress(entry, address) == hostLength &&
           std::memcmp(address, hostAddress, hostLength) == 0;
  }
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (EqualsIgnoreCase(entry, host)) return true;
  // Example: host "a.example.org" (13 characters) and entry "example.org" (11): host[1] is '.' and
  // the suffix is equal, so it matches; "badexample.org" fails the dot test.
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         EqualsIgnoreCase(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

std::optional<ProxySetting> ParseProxySetting(std::string_view text) {
  text = Trim(text);
  if (const size_t scheme = text.find("://"); scheme != std::string_view::npos)
    text.remove_prefix(scheme + 3);
  // The scheme and everything from the first '/' are removed, leaving only the authority.
  text = text.substr(0, text.find('/'));
  ProxySetting proxy;
  if (auto info = TakeUserInfo(text)) {
    proxy.user = std::move(info->user);
    proxy.password = std::move(info->password);
  }
  std::string_view portText;
  // For "[::1]:3128" the host is "::1" and the port text is "3128"; anything after ']' other than
  // ":port" is rejected.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    proxy.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const size_t colon = text.find(':');
    // The first colon splits host from port, so an unbracketed "::1" gives an empty host and is
    // rejected.
    proxy.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) portText = text.substr(colon + 1);
  }
  if (proxy.host.empty()) return std::nullopt;
  // No port text, including "host:", leaves the default 1080.
  if (!portText.empty()) {
    proxy.port = ValInt(portText);
    if (proxy.port < 1 || proxy.port > 65535) return std::nullopt;
  }
  return proxy;
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  // An empty host matches nothing, not even "*".
  if (host.empty()) return false;
  while (!list.empty()) {
    // Commas, spaces and tabs each end an entry, so "a, b" yields an empty entry, which is
    // skipped.
    const size_t comma = list.find_first_of(", \t");
    const std::string_view entry = Trim(list.substr(0, comma));
    if (entry == "*") return true;
    if (!entry.empty() && EntryMatches(entry, host)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<ProxySetting> ProxyFromEnvironment(std::string_view url,
                                                 const std::optional<std::string>& noProxy,
                                                 const Environment& env) {
  const auto get = [&env](const char* name) -> std::string {
    // An env that returns null, like an unset variable, reads as an empty string.
    const char* value = env ? env(name) : std::getenv(name);
    return value ? value : "";
  };
  const std::string scheme = URLScheme(url);
  std::string setting;
  // https tries the lowercase variable and then the capital one; http and scheme-less URLs read
  // only http_proxy, and other schemes go straight to all_proxy.
  if (scheme == "https") {
    setting = get("https_proxy");
    if (setting.empty()) setting = get("HTTPS_PROXY");
  } else if (scheme == "http" || scheme.empty()) {
    setting = get("http_proxy");
  }
  if (setting.empty()) setting = get("all_proxy");
  if (setting.empty()) setting = get("ALL_PROXY");
  if (setting.empty()) return std::nullopt;

  std::string exceptions;
  // A given noProxy, even an empty one, replaces both variables, so an empty value means no
  // exceptions.
  if (noProxy) {
    exceptions = *noProxy;
  } else {
    exceptions = get("no_proxy");
    if (exceptions.empty()) exceptions = get("NO_PROXY");
  }
  const std::string host = URLHost(scheme.empty() ? "http://" + std::string(url) : url);
  if (NoProxyMatches(exceptions, host)) return std::nullopt;
  return ParseProxySetting(setting);
}

void UseProxy(HTTPSocket& http, const std::optional<ProxySetting>& proxy) {
  if (!proxy) {
    http.HTTPProxyAddress.clear();
    http.HTTPProxyPort = 0;
    return;
  }
  // The socket takes IPv6 literals with or without brackets.
  http.HTTPProxyAddress = proxy->host;
  http.HTTPProxyPort = proxy->port;
  if (proxy->user.empty()) return;
  // The setting's credentials answer the proxy's first challenge, and a
  // handler the caller set answers any after it.
  auto caller = http.ProxyAuthenticationRequired;
  // The flag is shared, so every copy of the handler sees one "used" state; caller is the handler
  // that was there before, so calling UseProxy twice chains the handlers.
  auto used = std::make_shared<bool>(false);
  http.ProxyAuthenticationRequired = [proxy = *proxy, caller, used](
                                         const std::string& realm,
                                         const HTTPSocket::HeadersPtr& headers, std::string& user,
                                         std::string& password) {
    if (!*used) {
      *used = true;
      user = proxy.user;
      password = proxy.password;
      return true;
    }
    // With no earlier handler the challenge is declined.
    return caller ? caller(realm, headers, user, password) : false;
  };
}

}  // namespace zelborfm
