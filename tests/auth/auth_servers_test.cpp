// Authentication against real servers on loopback: Apache httpd with Basic and
// Digest, Squid as a proxy without authentication and with Basic and Digest.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "http/http_socket.h"
#include "support/apache_server.h"
#include "support/lighttpd_server.h"
#include "support/run_capture.h"
#include "support/squid_server.h"

namespace zelborfm::testing {
namespace {

constexpr int64_t kTimeout = 20;

// Answers with the given credentials at most `times` times.
void Answer(HTTPSocket& http, const std::string& user, const std::string& password, int times,
            int* calls, bool proxy = false) {
  // The handler keeps calls as a pointer, so the test can read the count afterwards. Once it has
  // answered `times` times it returns false, which the tests below show ends the retries: a
  // refused password leaves calls at 2 with a 401.
  auto handler = [=](const std::string&, const HTTPSocket::HeadersPtr&, std::string& u,
                     std::string& p) {
    if (++*calls > times) return false;
    u = user;
    p = password;
    return true;
  };
  (proxy ? http.ProxyAuthenticationRequired : http.AuthenticationRequired) = handler;
}

using ApacheAuthTest = ApacheTest;

// Each case uses a new socket that answers once. A wrong password is refused, the handler is asked
// again and declines, and the 401 page becomes the body. The last case sends Digest for a path
// with a query string and an escaped space.
TEST_F(ApacheAuthTest, RightAndWrongPasswords) {
  struct Case {
    const char* path;
    const char* password;
    int64_t status;
    const char* body;
  } cases[] = {
      {"/basic/secret.txt", ApacheServer::kPassword, 200, "basic secret\n"},
      {"/basic/secret.txt", "wrong", 401, "Unauthorized"},
      {"/digest/secret.txt", ApacheServer::kPassword, 200, "digest secret\n"},
      {"/digest/secret.txt", "wrong", 401, "Unauthorized"},
      {"/digest/secret.txt?x=1&y=a%20b", ApacheServer::kPassword, 200, "digest secret\n"},
  };
  for (const auto& c : cases) {
    HTTPSocket http;
    int calls = 0;
    Answer(http, ApacheServer::kUser, c.password, 1, &calls);
    std::string body = http.Get(server_->URL(c.path), kTimeout);
    EXPECT_EQ(http.ErrorCode(), 0) << c.path;
    EXPECT_EQ(http.HTTPStatusCode(), c.status) << c.path << " " << c.password;
    EXPECT_NE(body.find(c.body), std::string::npos) << c.path << ": " << body;
    EXPECT_EQ(calls, c.status == 200 ? 1 : 2) << "wrong passwords are asked for again, once";
  }
}

// One socket makes four Digest requests and answers a challenge for each one (calls ends at 4).
// Apache's access log then gives the nonce and the count sent with each answer.
TEST_F(ApacheAuthTest, SeveralRequestsOnOneObjectCountEachNonce) {
  HTTPSocket http;
  int calls = 0;
  Answer(http, ApacheServer::kUser, ApacheServer::kPassword, 1000, &calls);
  const std::string tag = "/digest/secret.txt?several=";
  for (int i = 0; i < 4; ++i) {
    std::string body = http.Get(server_->URL(tag + std::to_string(i)), kTimeout);
    ASSERT_EQ(http.HTTPStatusCode(), 200) << i << ": " << body << server_->ErrorLog();
  }
  EXPECT_EQ(calls, 4);
  // Apache writes its log line after the answer: wait for all of them.
  std::vector<std::pair<std::string, std::string>> answers;  // nonce, nc
  // Polls up to 100 times, 20 ms apart (about 2 s), and rebuilds the list from the whole log each
  // time, until four matching 200 lines appear.
  for (int attempt = 0; attempt < 100 && answers.size() < 4; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answers.clear();
    std::istringstream log(server_->AccessLog());
    for (std::string line; std::getline(log, line);) {
      if (line.find(tag) == std::string::npos || !line.ends_with("|200")) continue;
      // The offsets 7 and 4 skip the text `nonce="` and ` nc=`, and the count is taken as the next
      // 8 characters.
      auto nonce = line.find("nonce=\"") + 7;
      auto nc = line.find(" nc=") + 4;
      answers.emplace_back(line.substr(nonce, line.find('"', nonce) - nonce), line.substr(nc, 8));
    }
  }
  ASSERT_EQ(answers.size(), 4u) << server_->AccessLog();
  // Each answer counts the uses of its nonce on this object. (Apache gives a
  // fresh nonce with every challenge, so each count is 1 here; the scripted
  // tests show the count advancing for a nonce that comes back.)
  std::map<std::string, int> uses;
  for (const auto& [nonce, nc] : answers) {
    char expected[16];
    // A nonce's first use expects 00000001 and a second use 00000002, counted per nonce in log
    // order.
    std::snprintf(expected, sizeof expected, "%08d", ++uses[nonce]);
    EXPECT_EQ(nc, expected) << nonce;
  }
}

// Without an AuthenticationRequired handler the socket asks no one: the 401 page is the body, and
// the headers carry the Basic challenge.
TEST_F(ApacheAuthTest, NoHandlerReceivesThe401Page) {
  HTTPSocket http;
  std::string body = http.Get(server_->URL("/basic/secret.txt"), kTimeout);
  EXPECT_EQ(http.HTTPStatusCode(), 401);
  EXPECT_NE(body.find("Unauthorized"), std::string::npos);
  ASSERT_TRUE(http.PageHeaders());
  EXPECT_NE(http.PageHeaders()->Value("WWW-Authenticate").find("Basic realm="), std::string::npos);
}

class SquidTest : public ApacheAuthTest {
 protected:
  // The base's Apache server is set up first, then the test is skipped if Squid is missing.
  void SetUp() override {
    ApacheAuthTest::SetUp();
    if (!SquidServer::Available()) GTEST_SKIP() << "Squid is not installed";
  }
};

// Each case starts its own Squid in its auth mode and points the socket at it. When a case has no
// password, no proxy handler is set, so the Digest case without credentials ends in 407.
TEST_F(SquidTest, ThroughAProxyWithAndWithoutAuthentication) {
  struct Case {
    const char* comment;
    SquidServer::Auth auth;
    const char* password;
    int64_t status;
  } cases[] = {
      {"open proxy", SquidServer::Auth::kNone, nullptr, 200},
      {"Basic proxy authentication", SquidServer::Auth::kBasic, SquidServer::kPassword, 200},
      {"Digest proxy authentication", SquidServer::Auth::kDigest, SquidServer::kPassword, 200},
      {"wrong proxy password", SquidServer::Auth::kBasic, "wrong", 407},
      {"no proxy credentials", SquidServer::Auth::kDigest, nullptr, 407},
  };
  for (const auto& c : cases) {
    SquidServer squid(c.auth);
    HTTPSocket http;
    http.HTTPProxyAddress = "127.0.0.1";
    http.HTTPProxyPort = squid.Port();
    int calls = 0;
    if (c.password) Answer(http, SquidServer::kUser, c.password, 1, &calls, /*proxy=*/true);
    std::string body = http.Get(server_->URL("/index.html?via=proxy"), kTimeout);
    EXPECT_EQ(http.ErrorCode(), 0) << c.comment;
    EXPECT_EQ(http.HTTPStatusCode(), c.status) << c.comment << "\n" << squid.Log();
    if (c.status == 200) {
      EXPECT_NE(body.find("ZelborFM test server"), std::string::npos) << c.comment;
    }
  }
}

// Squid asks for Digest and Apache for Basic on the same Get, and each handler may answer only
// once, so both must hold across the repeated requests.
TEST_F(SquidTest, ProxyAndServerChallengesBothAnswered) {
  SquidServer squid(SquidServer::Auth::kDigest);
  HTTPSocket http;
  http.HTTPProxyAddress = "127.0.0.1";
  http.HTTPProxyPort = squid.Port();
  int proxyCalls = 0, serverCalls = 0;
  Answer(http, SquidServer::kUser, SquidServer::kPassword, 1, &proxyCalls, true);
  Answer(http, ApacheServer::kUser, ApacheServer::kPassword, 1, &serverCalls);
  // Through a proxy the digest covers the whole URL, as the request line does.
  std::string body = http.Get(server_->URL("/basic/secret.txt"), kTimeout);
  EXPECT_EQ(http.HTTPStatusCode(), 200) << body << squid.Log();
  EXPECT_EQ(body, "basic secret\n");
  EXPECT_EQ(proxyCalls, 1) << "the proxy's credentials go along with the repeated request";
  EXPECT_EQ(serverCalls, 1);
}

// Runs the command-line HTTP tool as a child process. -u carries server credentials, and -U with
// -x carries proxy credentials and the proxy's address. With -f, a refused request exits with 22
// and its output names the status.
TEST_F(SquidTest, ToolAnswersOnceWithUserAndProxyUser) {
  SquidServer squid(SquidServer::Auth::kBasic);
  const std::string proxy = "127.0.0.1:" + std::to_string(squid.Port());
  const std::string creds = std::string(ApacheServer::kUser) + ":" + ApacheServer::kPassword;
  const std::string bad = std::string(ApacheServer::kUser) + ":bad";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expect;
  } cases[] = {
      {{"-f", "-u", creds, server_->URL("/digest/secret.txt")}, 0, "digest secret"},
      {{"-f", "-u", bad, server_->URL("/basic/secret.txt")}, 22, "status 401"},
      {{"-f", "-U", creds, "-x", proxy, "-u", creds, server_->URL("/basic/secret.txt")},
       0,
       "basic secret"},
      {{"-f", "-x", proxy, server_->URL("/index.html")}, 22, "status 407"},
  };
  for (auto& c : cases) {
    // The tool's path goes first, as the program to run.
    c.args.insert(c.args.begin(), ZELBORFM_HTTP_TOOL);
    Captured r = RunCapture(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_NE((r.out + r.err).find(c.expect), std::string::npos) << c.args.back() << "\n" << r.err;
  }
}

}  // namespace
}  // namespace zelborfm::testing

namespace zelborfm::testing {
namespace {

// lighttpd offers Digest with SHA-256 only, as RFC 7616 servers may: an MD5
// answer would be refused.
TEST(LighttpdAuth, Sha256DigestRightAndWrongPasswords) {
  // Skipped when lighttpd is missing; one server serves both passwords and the tool's request.
  if (!LighttpdServer::Available()) GTEST_SKIP() << "lighttpd is not installed";
  LighttpdServer server;
  for (const char* password : {LighttpdServer::kPassword, "wrong"}) {
    SCOPED_TRACE(password);
    // Each password gets a fresh socket: the right one passes on one call, while the wrong one is
    // asked once more, declined and answered with 401.
    const bool right = std::string(password) == LighttpdServer::kPassword;
    HTTPSocket http;
    int calls = 0;
    Answer(http, LighttpdServer::kUser, password, 1, &calls);
    const std::string body = http.Get(server.URL("/digest/secret.txt"), kTimeout);
    EXPECT_EQ(http.ErrorCode(), 0);
    EXPECT_EQ(http.HTTPStatusCode(), right ? 200 : 401) << server.Log();
    if (right) {
      EXPECT_EQ(body, "behind SHA-256\n");
    }
    ASSERT_TRUE(http.PageHeaders());
    EXPECT_EQ(calls, right ? 1 : 2);
  }
  // The URL's own credentials, through the command-line tool.
  const std::string url = server.URL("/digest/secret.txt");
  const std::string withCredentials = "http://" + std::string(LighttpdServer::kUser) + ":" +
                                      LighttpdServer::kPassword + "@" + url.substr(7);
  const Captured r = RunCapture({ZELBORFM_HTTP_TOOL, "-f", withCredentials});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "behind SHA-256\n");
}

}  // namespace
}  // namespace zelborfm::testing
