#pragma once
// The proxy a URL goes through by the environment, read the way curl and
// most of the tools on a desktop read it, so that one setting serves them
// all: http_proxy for http:// URLs, https_proxy or HTTPS_PROXY for https://,
// else all_proxy or ALL_PROXY; none when no_proxy (or NO_PROXY) names the
// host. HTTP_PROXY in capitals is not read: a web server sets it from a
// request's "Proxy:" header when it runs a program, so a client could be sent
// elsewhere by whoever asks that server.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelborfm {

class HTTPSocket;

struct ProxySetting {
  std::string host;  // name or address, without brackets
  int64_t port = 1080;
  std::string user;  // credentials given in the setting ("http://u:p@proxy:3128")
  std::string password;
  bool operator==(const ProxySetting&) const = default;
};

// A proxy setting as a variable or -x gives it: "host", "host:port",
// "http://host:port/", "[::1]:3128", with "user:password@" if any (percent
// escapes decoded). None when it names no host or a port outside 1..65535.
// Without a port, 1080, as curl takes it.
std::optional<ProxySetting> ParseProxySetting(std::string_view text);

// Whether a no_proxy list ("localhost, .example.org, 10.0.0.0/8, *") names
// host: "*" names every host; a name names itself and the names below it (a
// leading dot is ignored); an address names itself; an address with a prefix
// length names its network. Letter case does not count.
bool NoProxyMatches(std::string_view list, std::string_view host);

using Environment = std::function<const char*(const char* name)>;

// The proxy for url by the environment (std::getenv unless env is given).
// noProxy, when set, replaces no_proxy and NO_PROXY (the tool's --noproxy).
std::optional<ProxySetting> ProxyFromEnvironment(
    std::string_view url, const std::optional<std::string>& noProxy = std::nullopt,
    const Environment& env = nullptr);

// Points the client at proxy (or at none), with the proxy's credentials for
// the first 407 when the setting carries any.
void UseProxy(HTTPSocket& http, const std::optional<ProxySetting>& proxy);

}  // namespace zelborfm
