// Answering 401 and 407 challenges, on a scripted peer.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "http/authentication.h"
#include "http_test_util.h"

namespace zelborfm::testing {
namespace {

const std::string kPage = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Challenge(int status, const std::string& header) {
  std::string reason = status == 401 ? "Unauthorized" : "Proxy Authentication Required";
  return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n" + header +
         "\r\nContent-Length: 6\r\n\r\ndenied";
}

// The value of a request header in the request text, or "<none>".
std::string RequestHeader(const std::string& request, const std::string& name) {
  auto at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 4;
  return request.substr(at, request.find("\r\n", at) - at);
}

struct Answer {
  std::string user = "U";
  std::string password = "P";
  bool give = true;
  int calls = 0;
  std::string realm;
  std::function<bool(const std::string&, const HTTPSocket::HeadersPtr&, std::string&, std::string&)>
  Handler() {
    return [this](const std::string& r, const HTTPSocket::HeadersPtr& h, std::string& u,
                  std::string& p) {
      ++calls;
      realm = r;
      EXPECT_TRUE(h);
      EXPECT_TRUE(u.empty() && p.empty());
      u = user;
      p = password;
      return give;
    };
  }
};

TEST(HTTPAuthentication, BasicAnswerRepeatsTheRequestOnce) {
  ScriptedClient c;
  EventLog log(*c.client);
  Answer answer;
  c.client->AuthenticationRequired = answer.Handler();
  // The client leaves the challenged connection at once, so the script goes on
  // with the repeated request.
  c.script->Accept().Arrive(Challenge(401, "WWW-Authenticate: Basic realm=\"x\""));
  c.script->Accept().Arrive(kPage).Close();
  c.client->Get("http://host/a");
  c.Run();
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.realm, "x");
  ASSERT_EQ(c.script->Connections().size(), 2u);
  EXPECT_EQ(RequestHeader(c.Written(0), "Authorization"), "<none>");
  EXPECT_EQ(RequestHeader(c.Written(1), "Authorization"), "Basic " + EncodeBase64("U:P", 0));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Connected", "Connected", "Headers 200",
                                                 "Progress 2/2 ok", "Page 200 ok"}))
      << "the answered 401 raises no HeadersReceived";
  // Credentials go out with one request only.
  c.script->Accept().Arrive(kPage).Close();
  c.client->Get("http://host/a");
  c.Run();
  EXPECT_EQ(RequestHeader(c.Written(2), "Authorization"), "<none>");
  EXPECT_FALSE(c.client->requestHeaders->HasHeader("Authorization"));
}

TEST(HTTPAuthentication, UnansweredChallengesArePages) {
  struct Case {
    const char* comment;
    bool handlerSet;
    bool give;
    std::string header;
  } cases[] = {
      {"no handler", false, false, "WWW-Authenticate: Basic realm=\"x\""},
      {"handler answers false", true, false, "WWW-Authenticate: Basic realm=\"x\""},
      {"another scheme", true, true, "WWW-Authenticate: Negotiate"},
      {"no challenge header", true, true, "X-Other: 1"},
  };
  for (const auto& k : cases) {
    ScriptedClient c;
    EventLog log(*c.client);
    Answer answer;
    answer.give = k.give;
    if (k.handlerSet) c.client->AuthenticationRequired = answer.Handler();
    c.script->Accept().Arrive(Challenge(401, k.header)).Close();
    c.client->Get("http://host/a");
    c.Run();
    EXPECT_EQ(c.script->Connections().size(), 1u) << k.comment;
    EXPECT_EQ(log.pageStatus, 401) << k.comment;
    EXPECT_EQ(log.pageBody, "denied") << k.comment;
    EXPECT_EQ(answer.calls, k.handlerSet ? 1 : 0) << k.comment;
  }
}

TEST(HTTPAuthentication, DigestAnswerUsesTheRequestTarget) {
  FakeClock clock;
  for (bool proxy : {false, true}) {
    ScriptedClient c(clock, 1);
    c.client->SetNonceSource([] { return std::string("0a4f113b"); });
    if (proxy) c.client->HTTPProxyAddress = "proxy";
    Answer answer;
    answer.user = "Mufasa";
    answer.password = "Circle Of Life";
    c.client->AuthenticationRequired = answer.Handler();
    c.script->Accept().Arrive(
        Challenge(401,
                  "WWW-Authenticate: digest realm=\"testrealm@host.com\", qop=\"auth\", "
                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    c.script->Accept().Arrive(kPage).Close();
    const std::string url = "http://www.example.org/dir/index.html";
    std::string body = c.client->Get(url, 30);
    EXPECT_EQ(body, "ok");
    const std::string auth = RequestHeader(c.Written(1), "Authorization");
    const std::string uri = proxy ? url : "/dir/index.html";
    EXPECT_NE(auth.find("uri=\"" + uri + "\""), std::string::npos) << auth;
    EXPECT_EQ(c.Written(1).substr(0, c.Written(1).find("\r\n")), "GET " + uri + " HTTP/1.0");
    if (!proxy) {  // the published example
      EXPECT_NE(auth.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos)
          << auth;
    }
  }
}

TEST(HTTPAuthentication, NonceCountsAdvanceAndAMissingNonceReusesTheLast) {
  FakeClock clock;
  ScriptedClient c(clock, 1);
  c.client->SetNonceSource([] { return std::string("c"); });
  Answer answer;
  c.client->AuthenticationRequired = answer.Handler();
  const std::string withNonce = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=auth";
  const std::string withoutNonce = "WWW-Authenticate: Digest realm=\"r\", qop=auth";
  for (const auto& header : {withNonce, withNonce, withoutNonce}) {
    c.script->Accept().Arrive(Challenge(401, header));
    c.script->Accept().Arrive(kPage);  // complete at its length: the client closes
    EXPECT_EQ(c.client->Get("http://host/p", 30), "ok");
  }
  std::vector<std::string> counts;
  for (size_t i = 1; i < c.script->Connections().size(); i += 2) {
    const std::string auth = RequestHeader(c.Written(i), "Authorization");
    EXPECT_NE(auth.find("nonce=\"n1\""), std::string::npos) << auth;
    counts.push_back(auth.substr(auth.find("nc=") + 3, 8));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"00000001", "00000002", "00000003"}));
}

// The value of one field of a Digest answer.
std::string DigestField(const std::string& authorization, const std::string& name) {
  return ParseAuthenticationParams(std::string_view(authorization).substr(7)).Lookup(name, "");
}

TEST(HTTPAuthentication, TheStrongestDigestOfSeveralChallengesIsAnswered) {
  FakeClock clock;
  ScriptedClient c(clock, 1);
  c.client->SetNonceSource([] { return std::string("cn"); });
  Answer answer;
  c.client->AuthenticationRequired = answer.Handler();
  // Two lines, the first with two challenges: SHA-256 offered before MD5.
  c.script->Accept().Arrive(Challenge(
      401,
      "WWW-Authenticate: Digest realm=\"r\", nonce=\"s\", algorithm=SHA-256, qop=\"auth\", "
      "Digest realm=\"r\", nonce=\"m\", algorithm=MD5, qop=\"auth\"\r\n"
      "WWW-Authenticate: Basic realm=\"r\""));
  c.script->Accept().Arrive(kPage);
  EXPECT_EQ(c.client->Get("http://host/p", 30), "ok");
  ASSERT_EQ(c.script->Connections().size(), 2u);
  const std::string auth = RequestHeader(c.Written(1), "Authorization");
  EXPECT_EQ(DigestField(auth, "algorithm"), "SHA-256") << auth;
  EXPECT_EQ(DigestField(auth, "nonce"), "s") << auth;
  const std::string ha1 = HTTPSocket::EncodeHex(SHA256("U:r:P"));
  const std::string ha2 = HTTPSocket::EncodeHex(SHA256("GET:/p"));
  EXPECT_EQ(DigestField(auth, "response"),
            HTTPSocket::EncodeHex(SHA256(ha1 + ":s:00000001:cn:auth:" + ha2)));
  EXPECT_EQ(answer.calls, 1);
}

TEST(HTTPAuthentication, AStaleNonceIsRetriedOnceWithTheSameCredentialsUnasked) {
  FakeClock clock;
  ScriptedClient c(clock, 1);
  Answer answer;
  c.client->AuthenticationRequired = answer.Handler();
  const auto challenge = [](const char* nonce, bool stale) {
    return Challenge(401, std::string("WWW-Authenticate: Digest realm=\"r\", qop=auth, nonce=\"") +
                              nonce + "\"" + (stale ? ", stale=true" : ""));
  };
  c.script->Accept().Arrive(challenge("n1", false));
  c.script->Accept().Arrive(challenge("n2", true));  // our nonce grew old meanwhile
  c.script->Accept().Arrive(challenge("n3", true));  // stale again: now the user decides
  c.script->Accept().Arrive(kPage);
  EXPECT_EQ(c.client->Get("http://host/p", 30), "ok");
  EXPECT_EQ(answer.calls, 2);
  ASSERT_EQ(c.script->Connections().size(), 4u);
  EXPECT_EQ(DigestField(RequestHeader(c.Written(1), "Authorization"), "nonce"), "n1");
  EXPECT_EQ(DigestField(RequestHeader(c.Written(2), "Authorization"), "nonce"), "n2");
  EXPECT_EQ(DigestField(RequestHeader(c.Written(3), "Authorization"), "nonce"), "n3");
}

TEST(HTTPAuthentication, CredentialsInTheURLAnswerTheFirstChallenge) {
  FakeClock clock;
  ScriptedClient c(clock, 1);
  Answer answer;
  c.client->AuthenticationRequired = answer.Handler();
  c.script->Accept().Arrive(Challenge(401, "WWW-Authenticate: Basic realm=\"x\""));
  c.script->Accept().Arrive(Challenge(401, "WWW-Authenticate: Basic realm=\"x\""));
  c.script->Accept().Arrive(kPage);
  // Percent-decoded: the user name holds a colon, the password an at sign.
  EXPECT_EQ(c.client->Get("http://us%3Aer:p%40ss@host/p", 30), "ok");
  ASSERT_EQ(c.script->Connections().size(), 3u);
  EXPECT_EQ(c.script->Connections()[0].address, "host");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(RequestHeader(c.Written(i), "Host"), "host");
    EXPECT_EQ(c.Written(i).find("p%40ss"), std::string::npos);
    EXPECT_EQ(c.Written(i).find("us%3Aer"), std::string::npos);
    EXPECT_TRUE(c.Written(i).starts_with("GET /p HTTP/1.0\r\n"));
  }
  EXPECT_EQ(RequestHeader(c.Written(1), "Authorization"), "Basic " + EncodeBase64("us:er:p@ss", 0));
  // The second challenge is the user's to answer.
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(RequestHeader(c.Written(2), "Authorization"), "Basic " + EncodeBase64("U:P", 0));
}

TEST(HTTPAuthentication, ProxyChallengeAnsweredWithProxyAuthorization) {
  FakeClock clock;
  ScriptedClient c(clock, 1);
  c.client->HTTPProxyAddress = "proxy";
  c.client->HTTPProxyPort = 3128;
  Answer server, proxy;
  c.client->AuthenticationRequired = server.Handler();
  c.client->ProxyAuthenticationRequired = proxy.Handler();
  c.script->Accept().Arrive(Challenge(407, "Proxy-Authenticate: Basic realm=\"p\""));
  c.script->Accept().Arrive(kPage).Close();
  EXPECT_EQ(c.client->Get("http://origin/x", 30), "ok");
  EXPECT_EQ(proxy.calls, 1);
  EXPECT_EQ(server.calls, 0);
  EXPECT_EQ(proxy.realm, "p");
  EXPECT_EQ(RequestHeader(c.Written(1), "Proxy-Authorization"), "Basic " + EncodeBase64("U:P", 0));
  EXPECT_EQ(RequestHeader(c.Written(1), "Authorization"), "<none>");
  EXPECT_EQ(c.script->Connections()[1].port, 3128);
}

TEST(HTTPAuthentication, CredentialsWithLineBreaksAreNotSent) {
  ScriptedClient c;
  EventLog log(*c.client);
  Answer answer;
  answer.password = "P\r\nX-Injected: 1";
  c.client->AuthenticationRequired = answer.Handler();
  c.script->Accept().Arrive(Challenge(401, "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\""));
  c.script->Accept().Arrive(kPage).Close();
  c.client->Get("http://host/a");
  c.Run();
  // Digest hashes the password, so nothing unsafe reaches the header...
  ASSERT_EQ(c.script->Connections().size(), 2u);
  EXPECT_EQ(c.Written(1).find("X-Injected"), std::string::npos);
  // ...while a user name with a line break would: that request is refused.
  ScriptedClient d;
  EventLog dlog(*d.client);
  Answer bad;
  bad.user = "U\r\nX-Injected: 1";
  d.client->AuthenticationRequired = bad.Handler();
  d.script->Accept().Arrive(Challenge(401, "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\""));
  d.script->Accept().Arrive(kPage).Close();
  d.client->Get("http://host/a");
  d.Run();
  for (const auto& connection : d.script->Connections())
    EXPECT_EQ(connection.written.find("X-Injected"), std::string::npos);
  EXPECT_EQ(dlog.errors, (std::vector<int64_t>{kHTTPUnsafeRequest}));
}

TEST(HTTPLimits, BodyLimitEndsTheRequestKeepingOnlyTheLimit) {
  FakeClock clock;
  ScriptedClient c(clock, 1);
  c.client->MaximumBodySize = 10;
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\n0123456").Arrive("789abcdef").Arrive("more");
  std::string body = c.client->Get("http://host/", 30);
  EXPECT_EQ(c.client->ErrorCode(), kHTTPBodyTooLarge);
  EXPECT_EQ(body, "0123456789");
  EXPECT_FALSE(c.client->IsConnected());

  ScriptedClient exact(clock, 1);
  exact.client->MaximumBodySize = 4;
  exact.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(exact.client->Get("http://host/", 30), "abcd");
  EXPECT_EQ(exact.client->ErrorCode(), kHTTPNoError) << "a body of exactly the limit is fine";
}

TEST(HTTPLimits, MaximumWaitEndsATricklingResponse) {
  FakeClock clock;
  ScriptedClient c(clock, 5 * kTicksPerSecond);  // every poll is 5 seconds
  c.client->MaximumWaitSeconds = 60;
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\n");
  for (int i = 0; i < 100; ++i) c.script->Arrive("x");
  const int64_t start = clock.now;
  std::string body = c.client->Get("http://host/", 30);
  EXPECT_EQ(c.client->ErrorCode(), kHTTPTimedOut);
  EXPECT_LE(clock.now - start, 70 * kTicksPerSecond);
  EXPECT_GE(clock.now - start, 60 * kTicksPerSecond);
  EXPECT_LT(body.size(), 20u);
}

}  // namespace
}  // namespace zelborfm::testing
