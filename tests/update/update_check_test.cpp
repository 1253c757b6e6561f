// The update check against a real server on loopback.
#include "app/update_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "base/ticks.h"
#include "gui/dialogs.h"
#include "support/scripted_server.h"
#include "support/tls_server.h"

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;

// The version the check is told it runs; every case below compares the served text against it.
const std::string kVersion = "1.0.7";

// Builds an HTTP/1.0 reply whose Content-Length counts the body bytes; for example, "1.0.8\n"
// gives 6. Any status other than 200 gets the reason "Not Found".
std::string Response(int status, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Records the message boxes and browser hand-offs, answering with `answer`.
class Observed {
 public:
  // The handlers capture this, so an Observed must outlive the check it watches and must stay
  // where it was built. Every message box gets the same answer.
  explicit Observed(int64_t answer) {
    SetMsgBoxHandler([this, answer](const MsgBoxRequest& r) {
      boxes.push_back(r);
      return answer;
    });
    SetShowURLHandler([this](const std::string& url) { opened.push_back(url); });
  }
  // Clears both handlers so a later check cannot write into an observer that no longer exists.
  ~Observed() {
    SetMsgBoxHandler(nullptr);
    SetShowURLHandler(nullptr);
  }
  std::vector<MsgBoxRequest> boxes;
  std::vector<std::string> opened;
};

// A tick source that moves a second on every reading, so a wait of many
// seconds passes in a few slices of real time.
class FastClock {
 public:
  // Each reading adds one second of ticks, so a 30-second wait ends after about thirty readings
  // whatever the real time. `now` keeps the total for the assertions.
  FastClock() {
    SetTicksSource([this] { return now += kTicksPerSecond; });
  }
  ~FastClock() { SetTicksSource(nullptr); }
  int64_t now = 0;
};

struct Case {
  const char* comment;
  std::string response;
  int64_t answer;
  std::vector<std::string> offered;  // candidates shown
  bool opened;
};

// Lets googletest print a case by its comment in test names and failure output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.comment; }

class UpdateCheckTable : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateCheckTable, OffersOnlyARealDifferentVersion) {
  const Case& c = GetParam();
  // The server reads one request, sends the case's bytes as they stand, then closes.
  ScriptedServer server({ServerScript().ReadRequest().Send(c.response).Close()});
  const std::string site = "http://127.0.0.1:" + std::to_string(server.Port());
  Observed seen(c.answer);
  RunUpdateCheck(site, kVersion);
  // Asserted first, so the loop below never indexes past the recorded boxes.
  ASSERT_EQ(seen.boxes.size(), c.offered.size()) << c.comment;
  for (size_t i = 0; i < c.offered.size(); ++i) {
    EXPECT_EQ(seen.boxes[i].text, "Dear friend. We've released a new version " + c.offered[i] +
                                      ". Would you like to update it now?")
        << c.comment;
    EXPECT_EQ(seen.boxes[i].buttons, 36) << "Yes and No with the question icon";
    EXPECT_EQ(seen.boxes[i].title, "");
  }
  // The site's own URL is handed to the browser only when an offer was answered with Yes.
  EXPECT_EQ(seen.opened, c.opened ? std::vector<std::string>{site} : std::vector<std::string>{})
      << c.comment;
  ASSERT_EQ(server.Received().size(), 1u);
  // rfind with position 0 tests for a prefix: the request must be a plain GET of /version.
  EXPECT_EQ(server.Received()[0].rfind("GET /version HTTP/1.0\r\n", 0), 0u) << server.Received()[0];
}

// The cases show the rule: the body's last character is cut, whatever it is. "1.0.7" becomes
// "1.0." and "soon!\r" becomes "soon!". The rest is offered when it differs from kVersion, older
// versions included. An empty remainder or a non-200 status offers nothing.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheckTable,
    ::testing::Values(
        Case{"the same version", Response(200, "1.0.7\n"), kAnswerYes, {}, false},
        Case{"a newer version, Yes opens the site",
             Response(200, "1.0.8\n"),
             kAnswerYes,
             {"1.0.8"},
             true},
        Case{"a newer version, No opens nothing",
             Response(200, "1.0.8\n"),
             kAnswerNo,
             {"1.0.8"},
             false},
        Case{"an older version is offered too",
             Response(200, "1.0.6\n"),
             kAnswerNo,
             {"1.0.6"},
             false},
        Case{"no trailing character: the last digit is dropped",
             Response(200, "1.0.7"),
             kAnswerNo,
             {"1.0."},
             false},
        Case{"any other text is offered as received",
             Response(200, "soon!\r"),
             kAnswerNo,
             {"soon!"},
             false},
        Case{"a 404 page is no version", Response(404, "1.0.8\n"), kAnswerYes, {}, false},
        Case{"an empty answer is no version", Response(200, ""), kAnswerYes, {}, false},
        Case{"a lone line feed is no version", Response(200, "\n"), kAnswerYes, {}, false},
        Case{"a close before any byte", "", kAnswerYes, {}, false}));

// Nothing listens on the port, so the connection is refused, and neither a box nor the browser
// appears.
TEST(UpdateCheck, RefusedConnectionOffersNothing) {
  Observed seen(kAnswerYes);
  RunUpdateCheck("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()), kVersion);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_TRUE(seen.opened.empty());
}

// Hold keeps the connection open with no reply. FastClock lets the 30 seconds of inactivity pass
// well inside 20 real seconds.
TEST(UpdateCheck, ASiteThatNeverAnswersEndsByTheTimeOut) {
  ScriptedServer server({ServerScript().ReadRequest().Hold()});
  Observed seen(kAnswerYes);
  FastClock clock;
  const auto start = std::chrono::steady_clock::now();
  RunUpdateCheck("http://127.0.0.1:" + std::to_string(server.Port()), kVersion);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_GE(clock.now, 30 * kTicksPerSecond) << "it waited its 30 seconds of inactivity";
  EXPECT_TRUE(server.WaitDone(0, 5s)) << "the check closed its connection";
}

// No Content-Length is sent, and 64 pieces of 4096 bytes (262144 in all) follow "1.0.8\n". Because
// the server holds the connection open, only the size cap can end the read. A cut body offers
// nothing, even though it began with a version.
TEST(UpdateCheck, AnEndlessBodyIsCutAt64KiB) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n1.0.8\n";
  ServerScript script;
  script.ReadRequest().Send(head);
  for (int i = 0; i < 64; ++i) script.Send(std::string(4096, 'x'));
  script.Hold();
  ScriptedServer server({script});
  Observed seen(kAnswerYes);
  RunUpdateCheck("http://127.0.0.1:" + std::to_string(server.Port()), kVersion);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_TRUE(server.WaitDone(0, 5s)) << "the check closed its connection";
}

TEST(UpdateCheck, ATricklingSiteIsCutAfterTheTotalLimit) {
  // A byte every few (fake) seconds keeps the inactivity time-out from firing.
  ServerScript script;
  // Without Content-Length the body runs until the connection closes.
  script.ReadRequest().Send("HTTP/1.0 200 OK\r\n\r\n");
  // Each byte resets the inactivity time-out, and 5 ms of real delay lets FastClock advance
  // between bytes. That leaves the 60-second total as the only limit, checked to fall between 60
  // and 200 fake seconds.
  for (int i = 0; i < 2000; ++i) script.Send("1").Delay(5ms);
  ScriptedServer server({script});
  Observed seen(kAnswerYes);
  FastClock clock;
  RunUpdateCheck("http://127.0.0.1:" + std::to_string(server.Port()), kVersion);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_GE(clock.now, 60 * kTicksPerSecond);
  EXPECT_LT(clock.now, 200 * kTicksPerSecond) << "ended soon after its 60 seconds";
}

}  // namespace
}  // namespace zelborfm::testing

namespace zelborfm::testing {
namespace {

// With http_proxy set, the request goes to the proxy in absolute form. The .invalid name is
// therefore never resolved, yet the proxy's reply still leads to an offer.
TEST(UpdateCheck, ADesktopBehindAProxyStillGetsItsOffer) {
  ScriptedServer proxy({ServerScript().ReadRequest().Send(Response(200, "1.0.8\n")).Close()});
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  Observed observed(kAnswerNo);
  // The site's name is never looked up: the proxy asks for it.
  RunUpdateCheck("http://station.invalid", kVersion);
  ::unsetenv("http_proxy");
  ASSERT_EQ(proxy.Received().size(), 1u);
  EXPECT_TRUE(proxy.Received()[0].starts_with("GET http://station.invalid/version HTTP/1.0\r\n"))
      << proxy.Received()[0];
  ASSERT_EQ(observed.boxes.size(), 1u);
  EXPECT_EQ(observed.boxes[0].text, UpdateOfferText("1.0.8"));
}

}  // namespace
}  // namespace zelborfm::testing

namespace zelborfm::testing {
namespace {

// A site of https:// is checked over TLS with the certificate verified: a
// server the trust store does not vouch for offers nothing, so no one on the
// path can put text into the offer.
TEST(UpdateCheck, AnHTTPSSiteIsVerified) {
  // The test needs nginx and openssl to serve TLS and is skipped without them.
  if (!TLSServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  TLSServer server;
  server.AddFile("/version", "1.0.8\n");
  const std::string site = "https://127.0.0.1:" + std::to_string(server.Port());
  {
    // The block ends this observer before the second one installs its handlers, so each sees only
    // its own check.
    Observed seen(kAnswerNo);
    RunUpdateCheck(site, kVersion);  // the system's store: the test's CA is unknown
    EXPECT_TRUE(seen.boxes.empty());
  }
  ::setenv("SSL_CERT_FILE", server.CAFile().c_str(), 1);
  // With SSL_CERT_FILE naming the test's CA, the same server now verifies and its version is
  // offered.
  Observed seen(kAnswerNo);
  RunUpdateCheck(site, kVersion);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].text, UpdateOfferText("1.0.8"));
}

}  // namespace
}  // namespace zelborfm::testing
