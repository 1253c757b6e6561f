// Redirect targets (RFC 3986 reference resolution) and proxies from the
// environment, read as curl reads them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/proxy_environment.h"
#include "http/url.h"

namespace zelborfm {
namespace {

TEST(ResolveReference, TheExamplesOfRFC3986) {
  // RFC 3986, 5.4.1 and 5.4.2, from the base http://a/b/c/d;p?q (fragments
  // are dropped: they never go to a server).
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      {"HTTP://OTHER:81/x/../y", "HTTP://OTHER:81/y"},
  };
  for (const auto& [reference, expected] : cases)
    EXPECT_EQ(ResolveReference(base, reference), expected) << reference;
  EXPECT_EQ(ResolveReference("http://h:8/", "next"), "http://h:8/next");
  EXPECT_EQ(ResolveReference("http://h", "x"), "http://h/x");
}

TEST(URLHost, NamesTheHostOnly) {
  EXPECT_EQ(URLHost("http://User:Pw@Example.ORG:81/p"), "example.org");
  EXPECT_EQ(URLHost("http://[::1]:8080/"), "::1");
  EXPECT_EQ(URLHost("/relative"), "");
  EXPECT_EQ(URLScheme("HTTPS://h/"), "https");
}

TEST(ProxySettings, TheFormsAVariableTakes) {
  struct Case {
    const char* text;
    std::optional<ProxySetting> expected;
  };
  const std::vector<Case> cases = {
      {"proxy:3128", ProxySetting{"proxy", 3128, "", ""}},
      {"http://proxy:3128/", ProxySetting{"proxy", 3128, "", ""}},
      {"proxy", ProxySetting{"proxy", 1080, "", ""}},
      {"[::1]:8080", ProxySetting{"::1", 8080, "", ""}},
      {"http://u%40x:p%3A@proxy:1", ProxySetting{"proxy", 1, "u@x", "p:"}},
      {"proxy:0", std::nullopt},
      {"proxy:70000", std::nullopt},
      {"http://:80", std::nullopt},
      {"[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProxySetting(c.text), c.expected) << c.text;
}

TEST(ProxySettings, NoProxyLists) {
  struct Case {
    const char* list;
    const char* host;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", "anything.example", true},
      {"example.org", "example.org", true},
      {"example.org", "www.EXAMPLE.org", true},
      {".example.org", "example.org", true},
      {"example.org", "badexample.org", false},
      {"localhost, 127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"::1", "::1", true},
      {"[fe80::]/10", "fe80::1", true},
      {"fe80::/10", "fec0::1", false},
      {"", "example.org", false},
      {"a,,b c\tlocalhost", "localhost", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.matches) << c.list << " / " << c.host;
}

TEST(ProxySettings, TheVariablesAsCurlReadsThem) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::optional<std::string> noProxy;
    std::optional<std::string> host;  // the proxy chosen, if any
    const char* why;
  };
  const std::vector<Case> cases = {
      {{{"http_proxy", "p1:1"}}, "http://h/", {}, "p1", "http_proxy for http"},
      {{{"HTTP_PROXY", "p1:1"}}, "http://h/", {}, {}, "HTTP_PROXY is never read"},
      {{{"http_proxy", "p1:1"}}, "https://h/", {}, {}, "http_proxy is not for https"},
      {{{"HTTPS_PROXY", "p2:1"}}, "https://h/", {}, "p2", "HTTPS_PROXY for https"},
      {{{"https_proxy", "p3:1"}, {"HTTPS_PROXY", "p2:1"}},
       "https://h/",
       {},
       "p3",
       "the lower-case one first"},
      {{{"ALL_PROXY", "p4:1"}}, "http://h/", {}, "p4", "ALL_PROXY for anything"},
      {{{"http_proxy", "p1:1"}, {"no_proxy", "h"}}, "http://h/", {}, {}, "no_proxy names it"},
      {{{"http_proxy", "p1:1"}, {"NO_PROXY", ".h"}}, "http://x.h:8/", {}, {}, "NO_PROXY too"},
      {{{"http_proxy", "p1:1"}, {"no_proxy", "h"}},
       "http://h/",
       std::string("other"),
       "p1",
       "--noproxy replaces no_proxy"},
      {{{"http_proxy", "p1:1"}}, "http://h/", std::string("*"), {}, "--noproxy *"},
  };
  for (const auto& c : cases) {
    const auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto proxy = ProxyFromEnvironment(c.url, c.noProxy, env);
    EXPECT_EQ(proxy ? std::optional<std::string>(proxy->host) : std::nullopt, c.host) << c.why;
  }
}

}  // namespace
}  // namespace zelborfm
