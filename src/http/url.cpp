/*
 * Splits URL text into optional scheme, authority, path and optional query (dropping any
 * fragment), then builds on those parts. ResolveReference follows RFC 3986, 5.2: a reference's own
 * parts win, and missing ones are taken from the base, with relative paths merged and dot segments
 * removed. URLHost, URLScheme and TakeUserInfo each read a single part of the split.
 */
#include "http/url.h"

#include <cctype>
#include <optional>

#include "base/strings.h"

namespace zelborfm {

namespace {

struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// scheme ":" ["//" authority] path ["?" query] ["#" fragment]; the fragment
// is left out.
Parts Split(std::string_view s) {
  Parts p;
  s = s.substr(0, s.find('#'));
  size_t i = 0;
  // A scheme counts only when a letter-led run of letters, digits, "+", "-" and "." ends in ":".
  // For "a/b:c" the run stops at "/", so all of the text stays path.
  if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0]))) {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' ||
                            s[i] == '-' || s[i] == '.'))
      ++i;
    if (i < s.size() && s[i] == ':') {
      p.scheme = std::string(s.substr(0, i));
      s.remove_prefix(i + 1);
    }
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    // The authority runs to the first "/" or "?": "//h?q" gives the authority "h" and leaves "?q".
    const size_t end = s.find_first_of("/?");
    p.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  const size_t q = s.find('?');
  p.path = std::string(s.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(s.substr(q + 1));
  return p;
}

// RFC 3986, 5.2.4: "a/./b/../c" becomes "a/c".
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const size_t last = out.rfind('/');
      // Drops the last output segment with its leading slash. For "a/b/../c": out is "a/b" when
      // "/../c" comes, and it is cut to "a" before "/c" is appended.
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment keeps its leading "/", so the search for its end starts after it.
      const size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

std::string Merge(const Parts& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  const size_t slash = base.path.rfind('/');
  // Keeps the base path up to its last slash: "/a/b" with "c" gives "/a/c".
  return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

// "%XX" escapes become their bytes; anything else stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present, so a "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view HostPort(std::string_view authority) {
  const size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

std::string ResolveReference(std::string_view baseText, std::string_view reference) {
  const Parts r = Split(reference);
  const Parts base = Split(baseText);
  Parts t;
  if (r.scheme) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    t.scheme = base.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      t.authority = base.authority;
      // An empty reference path keeps the base's path, and the base's query unless the reference
      // brings its own.
      if (r.path.empty()) {
        t.path = base.path;
        t.query = r.query ? r.query : base.query;
      } else {
        t.path = RemoveDotSegments(r.path.front() == '/' ? r.path : Merge(base, r.path));
        t.query = r.query;
      }
    }
  }
  std::string out;
  if (t.scheme) out += *t.scheme + ":";
  if (t.authority) out += "//" + *t.authority;
  out += t.path;
  if (t.query) out += "?" + *t.query;
  return out;
}

std::string URLHost(std::string_view url) {
  const Parts p = Split(url);
  if (!p.authority) return {};
  std::string_view host = HostPort(*p.authority);
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    // Without a closing "]", the rest after "[" is taken.
    return Lower(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  return Lower(host.substr(0, host.find(':')));
}

std::optional<UserInfo> TakeUserInfo(std::string_view& authority) {
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userinfo = authority.substr(0, at);
  const size_t colon = userinfo.find(':');
  // The user ends at the first ":", so the password may itself hold ":".
  UserInfo info{PercentDecode(userinfo.substr(0, colon)), {}};
  if (colon != std::string_view::npos) info.password = PercentDecode(userinfo.substr(colon + 1));
  authority.remove_prefix(at + 1);
  return info;
}

std::string URLScheme(std::string_view url) {
  const Parts p = Split(url);
  return p.scheme ? Lower(*p.scheme) : std::string();
}

}  // namespace zelborfm
