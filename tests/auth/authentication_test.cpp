#include "http/authentication.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"
#include "http/http_socket.h"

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
                                         {"qop", "auth,auth-int"},
                                         {"method", "GET"},
                                         {"uri", "/dir/index.html"}}));
  EXPECT_EQ(value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
            "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(Authenticator, DigestMatchesRFC7616Examples) {
  // The two answers of the published example: SHA-256 and MD5.
  const struct {
    const char* algorithm;
    const char* response;
  } cases[] = {
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const auto& c : cases) {
    Authenticator a;
    a.nonceSource = [] { return std::string("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"); };
    const std::string value = a.CreateAuthenticationData(
        "DIGEST", "Mufasa", "Circle of Life",
        Params({{"realm", "http-auth@example.org"},
                {"qop", "auth, auth-int"},
                {"algorithm", c.algorithm},
                {"nonce", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"},
                {"opaque", "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"},
                {"uri", "/dir/index.html"}}));
    EXPECT_EQ(value, std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                                 "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                 "uri=\"/dir/index.html\", algorithm=") +
                         c.algorithm +
                         ", qop=auth, nc=00000001, "
                         "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", response=\"" +
                         c.response +
                         "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  }
}

TEST(Authenticator, DigestWithoutQopAndSessionVariants) {
  Authenticator a;
  a.nonceSource = [] { return std::string("cn"); };
  // Without qop the answer is H(HA1:nonce:HA2), with no count or client nonce
  // (RFC 2069 servers check exactly that).
  const std::string plain = a.CreateAuthenticationData(
      "Digest", "u", "p", Params({{"realm", "r"}, {"nonce", "n"}, {"uri", "/"}}));
  const std::string ha1 = HTTPSocket::EncodeHex(MD5("u:r:p"));
  const std::string ha2 = HTTPSocket::EncodeHex(MD5("GET:/"));
  EXPECT_NE(plain.find("response=\"" + HTTPSocket::EncodeHex(MD5(ha1 + ":n:" + ha2)) + "\""),
            std::string::npos)
      << plain;
  EXPECT_EQ(plain.find("nc="), std::string::npos) << plain;
  // -sess: HA1 takes the server and client nonces in.
  const std::string sess = a.CreateAuthenticationData("Digest", "u", "p",
                                                      Params({{"realm", "r"},
                                                              {"nonce", "n"},
                                                              {"uri", "/"},
                                                              {"qop", "auth"},
                                                              {"algorithm", "SHA-256-sess"}}));
  const std::string sha1 =
      HTTPSocket::EncodeHex(SHA256(HTTPSocket::EncodeHex(SHA256("u:r:p")) + ":n:cn"));
  const std::string sha2 = HTTPSocket::EncodeHex(SHA256("GET:/"));
  EXPECT_NE(sess.find("response=\"" +
                      HTTPSocket::EncodeHex(SHA256(sha1 + ":n:00000001:cn:auth:" + sha2)) + "\""),
            std::string::npos)
      << sess;
  // What the client cannot answer correctly it does not answer.
  EXPECT_EQ(
      a.CreateAuthenticationData("Digest", "u", "p", Params({{"nonce", "n"}, {"qop", "auth-int"}})),
      "");
  EXPECT_EQ(a.CreateAuthenticationData("Digest", "u", "p",
                                       Params({{"nonce", "n"}, {"algorithm", "SHA-1"}})),
            "");
}

TEST(Challenges, EveryChallengeOfAValueAndTheOneAnswered) {
  struct Case {
    std::vector<std::string> values;  // the header lines
    std::string chosenScheme;         // empty: none answered
    std::string chosenAlgorithm;
    std::string chosenNonce;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256, qop=\"auth\", "
        "Digest realm=\"a\", nonce=\"2\", algorithm=MD5, qop=\"auth\""},
       "Digest",
       "SHA-256",
       "1",
       "SHA-256 offered first wins"},
      {{"Digest realm=\"a\", nonce=\"2\", algorithm=MD5, qop=\"auth\"",
        "Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256, qop=\"auth\""},
       "Digest",
       "SHA-256",
       "1",
       "the strongest wins, whatever its line"},
      {{"Basic realm=\"b\", Digest realm=\"a\", nonce=\"3\", qop=\"auth,auth-int\""},
       "Digest",
       "",
       "3",
       "Digest over Basic; several challenges in one line"},
      {{"Digest realm=\"a\", nonce=\"4\", qop=\"auth-int\"", "Basic realm=\"b\""},
       "Basic",
       "",
       "",
       "a Digest that only offers auth-int is not answered"},
      {{"Digest realm=\"a\", nonce=\"5\", qop=\"auth-int\""},
       "",
       "",
       "",
       "nothing answerable: no answer at all"},
      {{"Negotiate abc+/9==, Basic realm=\"x,y\""},
       "Basic",
       "",
       "",
       "token68 data and quoted commas"},
      {{"Digest realm=\"a\", nonce=\"6\", algorithm=SHA-512-256-sess, qop=auth, "
        "Digest realm=\"a\", nonce=\"7\", algorithm=SHA-256"},
       "Digest",
       "SHA-512-256-sess",
       "6",
       "SHA-512-256 above SHA-256"},
  };
  for (const Case& c : cases) {
    std::vector<AuthenticationChallenge> all;
    for (const std::string& v : c.values)
      for (auto& ch : ParseChallenges(v)) all.push_back(std::move(ch));
    const AuthenticationChallenge* chosen = ChooseChallenge(all);
    if (c.chosenScheme.empty()) {
      EXPECT_EQ(chosen, nullptr) << c.why;
      continue;
    }
    ASSERT_NE(chosen, nullptr) << c.why;
    EXPECT_EQ(chosen->scheme, c.chosenScheme) << c.why;
    EXPECT_EQ(chosen->params.Lookup("algorithm", ""), c.chosenAlgorithm) << c.why;
    EXPECT_EQ(chosen->params.Lookup("nonce", ""), c.chosenNonce) << c.why;
  }
  const auto two = ParseChallenges("Basic realm=\"x,y\", Digest realm=\"z\", nonce=n");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].params.Lookup("realm", ""), "x,y");
  EXPECT_EQ(two[1].params.Lookup("nonce", ""), "n");
}

TEST(Authenticator, DigestQuotesValuesThatHoldQuotes) {
  Authenticator a;
  a.nonceSource = [] { return std::string("c"); };
  std::string value = a.CreateAuthenticationData(
      "Digest", "u\\ser", "p",
      Params({{"realm", "My \"Home\" Server"}, {"nonce", "n"}, {"qop", "auth"}}));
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
    std::string v =
        a.CreateAuthenticationData("Digest", "u", "p", Params({{"nonce", nonce}, {"qop", "auth"}}));
    auto at = v.find("nc=");
    return v.substr(at + 3, 8);
  };
  EXPECT_EQ(nc("n1"), "00000001");
  EXPECT_EQ(nc("n1"), "00000002");
  EXPECT_EQ(nc("n2"), "00000001");
  // Hexadecimal, as servers count: the tenth use is 0000000a.
  for (int i = 0; i < 7; ++i) nc("n1");
  EXPECT_EQ(nc("n1"), "0000000a");
  for (int i = 0; i < 5; ++i) nc("n1");
  EXPECT_EQ(nc("n1"), "00000010");
  EXPECT_EQ(a.NonceCount("n1"), 16);
}

TEST(Authenticator, RemembersABoundedNumberOfNonces) {
  Authenticator a;
  a.nonceSource = [] { return std::string("c"); };
  for (size_t i = 0; i < Authenticator::kMaxRememberedNonces + 10; ++i)
    a.CreateAuthenticationData("Digest", "u", "p",
                               Params({{"nonce", std::to_string(i).c_str()}, {"qop", "auth"}}));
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
