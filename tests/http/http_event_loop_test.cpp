// HTTPSocket inside Qt's event loop, as in the player: asynchronous requests
// served by the loop, a synchronous call made from an event, and Yield.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/http_socket.h"
#include "support/qt_wait.h"
#include "support/scripted_server.h"

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;

const std::string kOK5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class EventLoop : public ::testing::Test {
 protected:
  // Creates one QCoreApplication for the whole suite; argc and argv are static because
  // QCoreApplication keeps references to them for as long as it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "http_event_loop_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  // Runs after every test in the suite, so no test here may leave Qt objects that outlive the
  // application.
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static QCoreApplication* app_;
};
QCoreApplication* EventLoop::app_ = nullptr;

TEST_F(EventLoop, AsyncGetIsServedByTheLoop) {
  ScriptedServer server({ServerScript()
                             .ReadRequest()
                             .Send("HTTP/1.0 200 OK\r\n\r\nab")
                             .Delay(30ms)
                             .Send("cd")
                             .Close()});
  HTTPSocket s;
  std::vector<std::string> events;
  s.Connected = [&] { events.push_back("Connected"); };
  s.HeadersReceived = [&](const HTTPSocket::HeadersPtr&, int64_t st) {
    events.push_back("Headers " + std::to_string(st));
  };
  s.ReceiveProgress = [&](int64_t, int64_t, const std::string& data) {
    events.push_back("Progress " + data);
  };
  std::string page;
  s.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                       const std::string& body) { page = body; };
  // The one-argument Get is asynchronous: WaitFor runs the Qt loop, and the loop drives the socket
  // until PageReceived fills page.
  s.Get(server.URL());
  ASSERT_TRUE(WaitFor([&] { return !page.empty(); }, 10s));
  EXPECT_EQ(page, "abcd");
  // The 30 ms delay splits the body into two arrivals, so Connected, Headers and at least two
  // progress events precede the page.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "Connected");
  EXPECT_EQ(events[1], "Headers 200");
  EXPECT_EQ(events.back(), "Progress cd");
}

TEST_F(EventLoop, SyncGetFromAnEventHandler) {
  ScriptedServer server({ServerScript().ReadRequest().Delay(20ms).Send(kOK5).Hold()});
  std::string got;
  bool done = false;
  // A zero-delay single shot runs the lambda from the event loop, so the blocking Get with a
  // 30-second timeout is made inside an event handler; WaitFor pumps the loop until done.
  QTimer::singleShot(0, [&] {
    HTTPSocket s;
    got = s.Get(server.URL("/version"), 30);
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done; }, 10s));
  EXPECT_EQ(got, "hello");
}

TEST_F(EventLoop, YieldDecidesWhetherOtherEventsRunDuringTheWait) {
  // Runs the same 300 ms wait twice: without Yield the 10 ms timer must not fire while Get blocks;
  // with Yield about thirty periods pass, so more than three ticks are required.
  for (bool yield : {false, true}) {
    ScriptedServer server({ServerScript().ReadRequest().Delay(300ms).Send(kOK5).Hold()});
    HTTPSocket s;
    s.Yield = yield;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_EQ(s.Get(server.URL(), 10), "hello");
    if (yield)
      EXPECT_GT(ticks, 3) << "the wait let the timer run";
    else
      EXPECT_EQ(ticks, 0) << "the wait handed out no other events";
  }
}

}  // namespace
}  // namespace zelborfm::testing
