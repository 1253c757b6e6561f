#include "support/scripted_transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "net/tcp_socket.h"

namespace zelborfm {
namespace {

// A socket on a script, with a log of its events.
struct Scripted {
  ScriptedTransport* script;
  std::unique_ptr<TCPSocket> socket;
  std::vector<std::string> log;

  Scripted() {
    auto transport = std::make_unique<ScriptedTransport>();
    script = transport.get();
    socket = std::make_unique<TCPSocket>(std::move(transport));
    socket->Address = "example.org";
    socket->Port = 80;
    socket->Connected = [this] { log.push_back("connected"); };
    socket->DataAvailable = [this] { log.push_back("data:" + std::string(socket->Lookahead())); };
    socket->Error = [this] {
      log.push_back("error:" + std::to_string(socket->LastErrorCode()) + ":" +
                    std::string(socket->Lookahead()));
    };
    socket->SendComplete = [this](bool) { log.push_back("sent"); };
  }
  void Polls(int n) {
    for (int i = 0; i < n; ++i) socket->Poll(0);
  }
};

TEST(ScriptedTransport, OneStepPerPollAndConnectWaitsForOpen) {
  Scripted s;
  s.script->Accept().Arrive("ab").Arrive("cd").Close();
  s.Polls(3);  // nothing asked for a connection yet
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(s.script->StepsLeft(), 4u);

  s.socket->Connect();
  s.Polls(1);
  EXPECT_EQ(s.log, (std::vector<std::string>{"connected"}));
  EXPECT_TRUE(s.socket->IsConnected());
  s.Polls(1);
  s.Polls(1);
  EXPECT_EQ(s.log.back(), "data:abcd");  // unread bytes stay buffered
  s.Polls(1);
  EXPECT_EQ(s.log.back(), "error:102:abcd");  // still readable in Error
  EXPECT_FALSE(s.socket->IsConnected());
  EXPECT_TRUE(s.script->ScriptDone());
  s.Polls(5);  // a finished script is a silent peer
  EXPECT_EQ(s.log.size(), 4u);
}

TEST(ScriptedTransport, RefusalAndResetReportCodes) {
  struct Case {
    const char* what;
    std::function<void(ScriptedTransport&)> script;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"refused", [](ScriptedTransport& t) { t.Refuse(); }, {"error:104:"}},
      {"name", [](ScriptedTransport& t) { t.Refuse(kSocketNameNotResolved); }, {"error:103:"}},
      {"reset",
       [](ScriptedTransport& t) { t.Accept().Arrive("x").Reset(); },
       {"connected", "data:x", "error:102:x"}},
      {"idle", [](ScriptedTransport& t) { t.Idle(3).Accept(); }, {"connected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    c.script(*s.script);
    s.socket->Connect();
    s.Polls(4);
    EXPECT_EQ(s.log, c.expected);
  }
}

TEST(ScriptedTransport, DataWaitsForAcceptedConnection) {
  Scripted s;
  s.script->Arrive("early");
  s.socket->Connect();
  s.Polls(3);  // connecting, not connected: the arrival waits
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(s.script->StepsLeft(), 1u);
}

TEST(ScriptedTransport, RecordsWritesPerConnectionAndReportsSendLater) {
  Scripted s;
  s.script->Accept().Arrive("r1").Accept().Arrive("r2");
  s.socket->Connected = [&] {
    s.log.push_back("connected");
    s.socket->Write("GET " + std::to_string(s.script->Connections().size()));
    EXPECT_EQ(s.log.back(), "connected");  // SendComplete is not raised inside Write
  };
  // A new connection from inside DataAvailable continues the script.
  s.socket->DataAvailable = [&] {
    s.log.push_back("data:" + s.socket->ReadAll());
    if (s.script->Connections().size() == 1) {
      s.socket->Close();
      s.socket->Purge();
      s.socket->Address = "proxy";
      s.socket->Port = 3128;
      s.socket->Connect();
    }
  };
  s.socket->Connect();
  s.Polls(6);
  EXPECT_EQ(s.log, (std::vector<std::string>{"connected", "sent", "data:r1", "connected", "sent",
                                             "data:r2"}));
  ASSERT_EQ(s.script->Connections().size(), 2u);
  EXPECT_EQ(s.script->Connections()[0].address, "example.org");
  EXPECT_EQ(s.script->Connections()[0].written, "GET 1");
  EXPECT_TRUE(s.script->Connections()[0].shut);
  EXPECT_EQ(s.script->Connections()[1].address, "proxy");
  EXPECT_EQ(s.script->Connections()[1].port, 3128);
  EXPECT_EQ(s.script->Connections()[1].written, "GET 2");
}

TEST(ScriptedTransport, CloseDropsTheConnectionSilently) {
  Scripted s;
  s.script->Accept().Arrive("late").Close();
  s.socket->Connect();
  s.Polls(1);
  s.socket->Close();
  s.socket->Write("ignored");
  s.Polls(5);  // the arrival waits for a connection that never comes
  EXPECT_EQ(s.log, (std::vector<std::string>{"connected"}));
  EXPECT_EQ(s.script->Connections()[0].written, "");
}

TEST(ScriptedTransport, SocketDestroyedInsideErrorHandler) {
  Scripted s;
  s.script->Accept().Arrive("bye").Close();
  bool destroyed = false;
  s.socket->Error = [&] {
    EXPECT_EQ(s.socket->ReadAll(), "bye");
    s.socket.reset();
    destroyed = true;
  };
  TCPSocket* raw = s.socket.get();
  raw->Connect();
  for (int i = 0; i < 3 && s.socket; ++i) raw->Poll(0);
  EXPECT_TRUE(destroyed);
}

TEST(ScriptedTransport, EventLoopTurnsPlayTheScript) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QCoreApplication app(argc, argv);
  Scripted s;
  s.script->Accept().Arrive("hello").Close();
  s.socket->Connect();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(s.log, (std::vector<std::string>{"connected", "data:hello", "error:102:hello"}));
}

}  // namespace
}  // namespace zelborfm
