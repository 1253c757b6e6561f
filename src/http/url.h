#pragma once
// URL references as redirects use them (RFC 3986): resolving a Location
// against the URL it answered, and the host a URL names.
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

// The scheme of a URL, lower-case ("http"); empty when it has none.
std::string URLScheme(std::string_view url);

}  // namespace zelborfm
