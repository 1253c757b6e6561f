#include "http/authentication.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"

namespace zelborfm {
namespace {

TEST(AuthenticationParams, ParsesQuotedAndPlainValues) {
  struct Case {
    const char* comment;
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"Apache's digest challenge",
       R"(realm="ZelborFM Digest", nonce="abc=", algorithm=MD5, domain="/digest/", qop="auth")",
       {{"realm", "ZelborFM Digest"},
        {"nonce", "abc="},
        {"algorithm", "MD5"},
        {"domain", "/digest/"},
        {"qop", "auth"}}},
      {"a comma inside quotes", R"(realm="a, b", nonce="n")", {{"realm", "a, b"}, {"nonce", "n"}}},
      {"escaped quote", R"(realm="say \"hi\"")", {{"realm", "say \"hi\""}}},
      {"no blanks after commas, blanks around =",
       R"(a="1",b = "2" ,c=3)",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a later parameter replaces an earlier one", R"(realm="x", REALM="y")", {{"realm", "y"}}},
      {"an empty value", R"(a=, b="")", {{"a", ""}, {"b", ""}}},
      {"unterminated quote keeps what is there", R"(realm="open)", {{"realm", "open"}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    Dictionary d = ParseAuthenticationParams(c.text);
    ASSERT_EQ(d.Count(), static_cast<int64_t>(c.expected.size())) << c.comment;
    for (const auto& [name, value] : c.expected)
      EXPECT_EQ(d.Lookup(name, "<none>"), value) << c.comment;
  }
}

Dictionary Params(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.SetValue(k, v);
  return d;
}

TEST(Authenticator, BasicCredentials) {
  Authenticator a;
  EXPECT_EQ(a.CreateAuthenticationData("Basic", "U", "P", {}), "Basic " + EncodeBase64("U:P", 0));
  EXPECT_EQ(a.CreateAuthenticationData("basic", "", "", {}), "Basic Og==");
  EXPECT_EQ(a.CreateAuthenticationData("Negotiate", "U", "P", {}), "");
  EXPECT_EQ(a.CreateAuthenticationData("", "U", "P", {}), "");
}

TEST(Authenticator, DigestMatchesRFC2617Example) {
  Authenticator a;
  a.nonceSource = [] { return std::string("0a4f113b"); };
  std::string value =
      a.CreateAuthenticationData("Digest", "Mufasa", "Circle Of Life",
                                 Params({{"realm", "testrealm@host.com"},
                                         {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
                                         {"opaque", "5ccc069c403ebaf9f0171e9517f40e41"},
                                         {"method", "GET"},
                                         {"uri", "/dir/index.html"}}));
  EXPECT_EQ(value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
            "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(Authenticator, DigestMatchesRFC7616Example) {
  Authenticator a;
  a.nonceSource = [] { return std::string("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"); };
  std::string value =
      a.CreateAuthenticationData("DIGEST", "Mufasa", "Circle of Life",
                                 Params({{"realm", "http-auth@example.org"},
                                         {"nonce", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"},
                                         {"uri", "/dir/index.html"}}));
  EXPECT_NE(value.find("response=\"8ca523f5e9506fed4657c9700eebdbec\", "), std::string::npos)
      << value;
  EXPECT_EQ(value.substr(value.size() - 2), ", ") << "no opaque: the separator still ends it";
}

TEST(Authenticator, DigestQuotesValuesThatHoldQuotes) {
  Authenticator a;
  a.nonceSource = [] { return std::string("c"); };
  std::string value = a.CreateAuthenticationData(
      "Digest", "u\\ser", "p", Params({{"realm", "My \"Home\" Server"}, {"nonce", "n"}}));
  ASSERT_EQ(value.rfind("Digest ", 0), 0u);
  // Read back as a server would, every field keeps its value.
  Dictionary fields = ParseAuthenticationParams(value.substr(7));
  EXPECT_EQ(fields.Lookup("realm", ""), "My \"Home\" Server") << value;
  EXPECT_EQ(fields.Lookup("username", ""), "u\\ser") << value;
  EXPECT_EQ(fields.Lookup("nonce", ""), "n") << value;
  EXPECT_EQ(fields.Lookup("qop", ""), "auth") << value;
}

TEST(Authenticator, NonceCountsAdvancePerServerNonce) {
  Authenticator a;
  a.nonceSource = [] { return std::string("c"); };
  auto nc = [&](const char* nonce) {
    std::string v = a.CreateAuthenticationData("Digest", "u", "p", Params({{"nonce", nonce}}));
    auto at = v.find("nc=");
    return v.substr(at + 3, 8);
  };
  EXPECT_EQ(nc("n1"), "00000001");
  EXPECT_EQ(nc("n1"), "00000002");
  EXPECT_EQ(nc("n2"), "00000001");
  for (int i = 0; i < 7; ++i) nc("n1");
  EXPECT_EQ(nc("n1"), "00000010");
  EXPECT_EQ(a.NonceCount("n1"), 10);
}

TEST(Authenticator, RemembersABoundedNumberOfNonces) {
  Authenticator a;
  a.nonceSource = [] { return std::string("c"); };
  for (size_t i = 0; i < Authenticator::kMaxRememberedNonces + 10; ++i)
    a.CreateAuthenticationData("Digest", "u", "p", Params({{"nonce", std::to_string(i).c_str()}}));
  EXPECT_EQ(a.NonceCount("0"), 0) << "the oldest nonce was forgotten";
  EXPECT_EQ(a.NonceCount(std::to_string(Authenticator::kMaxRememberedNonces + 9)), 1);
}

TEST(Authenticator, ClientNonces) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string n = CreateNonce();
    ASSERT_EQ(n.size(), 25u);
    for (char c : n) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << n;
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace zelborfm
