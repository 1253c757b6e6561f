#pragma once
// URL references as redirects use them (RFC 3986): resolving a Location
// against the URL it answered, and the host a URL names.
#include <optional>
#include <string>
#include <string_view>

namespace zelborfm {

// The target URL of reference (absolute, or relative such as "../x?y" or
// "//host/p") seen from base, with dot segments removed (RFC 3986, 5.2). The
// fragment is dropped: it never goes to a server.
std::string ResolveReference(std::string_view base, std::string_view reference);

// The host of an absolute URL, lower-case, without user information, port or
// IPv6 brackets ("http://U@[::1]:8/" gives "::1"); empty when there is none.
std::string URLHost(std::string_view url);

// "user:password@" at the front of an authority, percent-decoded: taken out
// of authority (which keeps the rest), or none when it holds no "@". The
// last "@" counts, so a password may hold an escaped or a plain "@".
struct UserInfo {
  std::string user;
  std::string password;
};
std::optional<UserInfo> TakeUserInfo(std::string_view& authority);

// The scheme of a URL, lower-case ("http"); empty when it has none.
std::string URLScheme(std::string_view url);

}  // namespace zelborfm
