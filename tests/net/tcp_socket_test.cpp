#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dns_server.h"
#include "support/loopback_listener.h"
#include "support/scripted_transport.h"

namespace zelborfm {
namespace {

using Clock = std::chrono::steady_clock;
// The kernel completes connections before they are accepted, so a test drives
// its listener in the same thread as the socket.
using Listener = testing::LoopbackListener;
using testing::CpuSeconds;
using testing::OpenDescriptors;
using testing::TestDnsServer;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Listeners on one port number at several loopback addresses: "::1" for IPv6,
// otherwise an IPv4 address of 127.0.0.0/8; each with its backlog.
struct ListenerPlace {
  const char* address;
  int backlog;
};
std::vector<std::unique_ptr<Listener>> ListenersOnOnePort(
    const std::vector<ListenerPlace>& places) {
  for (int tries = 0; tries < 20; ++tries) {
    std::vector<std::unique_ptr<Listener>> listeners;
    try {
      int port = 0;
      for (const ListenerPlace& place : places) {
        const bool v6 = std::string(place.address) == "::1";
        listeners.push_back(std::make_unique<Listener>(v6 ? AF_INET6 : AF_INET, port, place.backlog,
                                                       v6 ? "" : place.address));
        port = listeners.back()->Port();
      }
      return listeners;
    } catch (const std::runtime_error&) {
      // The port is taken at one of the addresses; another one.
    }
  }
  throw std::runtime_error("no port free at every address");
}

// This process's TCP sockets whose connect is still in SYN_SENT: attempts the
// peer never answered. Asked of each descriptor rather than read from
// /proc/net/tcp, whose listing is not a snapshot: while other processes open
// and close sockets it may show one socket twice or skip it.
int HangingConnects() {
  int n = 0;
  for (const int fd : testing::OpenDescriptorList()) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int protocol = 0;
    socklen_t len = sizeof(protocol);
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP)
      continue;
    tcp_info info{};
    len = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        info.tcpi_state == TCP_SYN_SENT)
      ++n;
  }
  return n;
}

// A port on which nothing listens.
int FreePort(int family) {
  Listener l(family);
  return l.Port();
}

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

std::string RecvFor(int fd, size_t want, int timeoutMs = 5000) {
  std::string got;
  auto start = Clock::now();
  while (got.size() < want && MsSince(start) < timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// A name server on loopback that takes questions and never answers.
class SilentNameServer {
 public:
  SilentNameServer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~SilentNameServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  // 0 when no socket could be bound.
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

void ResetConnection(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  ::shutdown(fd, SHUT_RDWR);
}

enum class Mode { kPoll, kEventLoop };

const char* NameOf(Mode mode) { return mode == Mode::kPoll ? "Poll" : "EventLoop"; }
void PrintTo(Mode mode, std::ostream* os) { *os << NameOf(mode); }
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) { return NameOf(info.param); }

// Every socket test runs twice: once driven by Poll alone without an
// application object, once by Qt's event loop alone.
class SocketTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // Host names never leave the machine: they go to the test's own server.
    dns_.AddA("station.test", "127.0.0.1");
    dns_.AddA("localhost", "127.0.0.1");
    TCPSocket::SetResolverServers(dns_.Servers());
    if (GetParam() == Mode::kEventLoop) {
      static int argc = 1;
      static char name[] = "net_socket_test";
      static char* argv[] = {name, nullptr};
      app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    messages_ = 0;
    previousHandler_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
          ++messages_;
          ADD_FAILURE() << "Qt said: " << text.toStdString();
        });
    NewSocket();
  }
  void TearDown() override {
    socket_.reset();
    Pump(0);  // lets deferred deletions run
    app_.reset();
    qInstallMessageHandler(previousHandler_);
    TCPSocket::SetResolverServers("");
    TCPSocket::SetConnectTimeout(20000);
  }

  void NewSocket() {
    socket_ = std::make_unique<TCPSocket>();
    socket_->Connected = [this] { events_.push_back("connected"); };
    socket_->DataAvailable = [this] { events_.push_back("data"); };
    socket_->Error = [this] {
      events_.push_back("error:" + std::to_string(socket_->LastErrorCode()));
    };
    socket_->SendComplete = [this](bool) { events_.push_back("sent"); };
  }

  void Connect(const std::string& address, int64_t port) {
    socket_->Address = address;
    socket_->Port = port;
    socket_->Connect();
  }

  // One slice of waiting in the test's mode.
  void Pump(int ms = 50) {
    if (GetParam() == Mode::kPoll) {
      if (socket_) socket_->Poll(ms);
    } else if (app_) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Sends while the socket keeps reading: the kernel's buffers may hold less.
  void SendPumping(int fd, const std::string& bytes) {
    size_t done = 0;
    auto start = Clock::now();
    while (done < bytes.size() && MsSince(start) < 10000) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        done += static_cast<size_t>(n);
      else
        Pump(1);
    }
    ASSERT_EQ(done, bytes.size());
  }

  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    auto start = Clock::now();
    while (!done()) {
      if (MsSince(start) > timeoutMs) return false;
      Pump();
    }
    return true;
  }

  bool Saw(const std::string& event) const {
    for (const auto& e : events_)
      if (e == event) return true;
    return false;
  }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }

  TestDnsServer dns_;
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<TCPSocket> socket_;
  std::vector<std::string> events_;
  static inline int messages_ = 0;
  QtMessageHandler previousHandler_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Modes, SocketTest, ::testing::Values(Mode::kPoll, Mode::kEventLoop),
                         ModeName);

TEST_P(SocketTest, ConnectsAndExchangesBytes) {
  struct Case {
    std::string address;
    int family;
  };
  for (const Case& c :
       {Case{"127.0.0.1", AF_INET}, Case{"::1", AF_INET6}, Case{"[::1]", AF_INET6},
        Case{"localhost", AF_INET}, Case{"station.test", AF_INET}, Case{"STATION.test", AF_INET}}) {
    SCOPED_TRACE(c.address);
    events_.clear();
    Listener listener(c.family);
    Connect(c.address, listener.Port());
    socket_->Write("early:");  // goes out once connected
    EXPECT_TRUE(events_.empty()) << "no event from inside Connect";
    ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
    EXPECT_TRUE(socket_->IsConnected());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    ASSERT_TRUE(PumpUntil([&] { return Saw("sent"); }));
    SendAll(peer, "hello");
    ASSERT_TRUE(PumpUntil([&] { return socket_->Lookahead() == "hello"; }));
    EXPECT_EQ(socket_->BytesAvailable(), 5);
    socket_->Write("ping");
    EXPECT_EQ(Count("sent"), 1) << "SendComplete comes later, not from inside Write";
    ASSERT_TRUE(PumpUntil([&] { return Count("sent") == 2; }));
    EXPECT_EQ(RecvFor(peer, 10), "early:ping");
    EXPECT_EQ(socket_->ReadAll(), "hello");
    socket_->Close();
    EXPECT_FALSE(socket_->IsConnected());
  }
}

TEST_P(SocketTest, FailedConnectionsGiveTheirCodes) {
  struct Case {
    std::string address;
    int64_t port;
    int64_t code;
  };
  const Case cases[] = {
      {"", 80, kSocketInvalidAddress},
      {"[::1", 80, kSocketInvalidAddress},
      {"[station.test]", 80, kSocketInvalidAddress},
      {"bad host", 80, kSocketInvalidAddress},
      {std::string("station.test\0evil", 17), 80, kSocketInvalidAddress},
      {"127.0.0.1", 0, kSocketInvalidPort},
      {"127.0.0.1", 65536, kSocketInvalidPort},
      {"127.0.0.1", -80, kSocketInvalidPort},
      {"127.0.0.1", FreePort(AF_INET), kSocketConnectionRefused},
      {"::1", FreePort(AF_INET6), kSocketConnectionRefused},
      {"nosuchhost.test", 80, kSocketNameNotResolved},
      {"nosuchhost", 80, kSocketNameNotResolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    events_.clear();
    Connect(c.address, c.port);
    EXPECT_TRUE(events_.empty()) << "no event from inside Connect";
    ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
    for (int i = 0; i < 3; ++i) Pump(10);
    EXPECT_EQ(events_, std::vector<std::string>{"error:" + std::to_string(c.code)});
    EXPECT_EQ(socket_->LastErrorCode(), c.code);
    EXPECT_FALSE(socket_->IsConnected());
  }
  EXPECT_GT(dns_.Queries(), 0);
}

TEST(SocketErrorText, DescribesEveryCode) {
  EXPECT_STREQ(SocketErrorText(kSocketConnectionRefused), "connection refused");
  EXPECT_STREQ(SocketErrorText(kSocketNameNotResolved), "host name not resolved");
  EXPECT_STREQ(SocketErrorText(kSocketLostConnection), "connection lost");
  EXPECT_STREQ(SocketErrorText(12345), "unknown socket error");
}

TEST_P(SocketTest, TriesTheNextAddressWhenOneFails) {
  Listener listener(AF_INET);
  // ::1 on the same port refuses; the IPv4 address after it answers.
  dns_.AddAAAA("dual.test", "::1");
  dns_.AddA("dual.test", "127.0.0.1");
  Connect("dual.test", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, std::vector<std::string>{"connected"});
  EXPECT_GE(listener.Accept(), 0);
}

TEST_P(SocketTest, DataInPiecesStaysBufferedUntilRead) {
  Listener listener;
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int peer = listener.Accept();
  for (const char* piece : {"abc", "defg", "h"}) {
    const std::string before(socket_->Lookahead());
    SendAll(peer, piece);
    ASSERT_TRUE(PumpUntil([&] { return socket_->Lookahead() == before + piece; }));
  }
  EXPECT_GE(Count("data"), 2);
  EXPECT_EQ(socket_->Read(2), "ab");
  EXPECT_EQ(socket_->Lookahead(), "cdefgh");
  EXPECT_EQ(socket_->Read(3), "cde");
  EXPECT_EQ(socket_->Read(-1), "fgh");  // zero or less: everything
  EXPECT_EQ(socket_->Read(5), "");
  SendAll(peer, "xyz");
  ASSERT_TRUE(PumpUntil([&] { return socket_->BytesAvailable() == 3; }));
  EXPECT_EQ(socket_->Read(100), "xyz");
  SendAll(peer, "tail");
  ASSERT_TRUE(PumpUntil([&] { return socket_->BytesAvailable() == 4; }));
  socket_->Purge();
  EXPECT_EQ(socket_->Lookahead(), "");
}

TEST_P(SocketTest, PeerCloseLeavesAllDataReadableInError) {
  Listener listener;
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string inError;
  bool connectedInError = true;
  socket_->DataAvailable = [&] { events_.push_back("data"); };
  socket_->Error = [&] {
    events_.push_back("error:" + std::to_string(socket_->LastErrorCode()));
    connectedInError = socket_->IsConnected();
    inError = socket_->ReadAll();
  };
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int peer = listener.Accept();
  SendPumping(peer, body);
  ::shutdown(peer, SHUT_WR);
  ASSERT_TRUE(PumpUntil([&] { return Saw("error:102"); }, 10000));
  EXPECT_FALSE(connectedInError);
  EXPECT_EQ(inError.size(), body.size());
  EXPECT_TRUE(inError == body);
  EXPECT_EQ(events_.back(), "error:102");
  EXPECT_EQ(Count("error:102"), 1);
}

TEST_P(SocketTest, ResetEndsTheConnection) {
  Listener listener;
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int peer = listener.Accept();
  SendAll(peer, "x");
  ASSERT_TRUE(PumpUntil([&] { return Saw("data"); }));
  ResetConnection(peer);
  ASSERT_TRUE(PumpUntil([&] { return Saw("error:102"); }));
  EXPECT_FALSE(socket_->IsConnected());
  EXPECT_EQ(socket_->ReadAll(), "x");
}

TEST_P(SocketTest, LargeWriteToSlowReaderCompletesInOrder) {
  Listener listener;
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int peer = listener.Accept();
  std::string payload(24 * 1024 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
  int64_t leftAtComplete = -1;
  socket_->SendComplete = [&](bool) {
    events_.push_back("sent");
    leftAtComplete = socket_->BytesLeftToSend();
  };
  socket_->Write(payload.substr(0, 1000));
  socket_->Write(payload.substr(1000));
  EXPECT_GT(socket_->BytesLeftToSend(), 0) << "the reader has not read yet";

  std::string received;
  auto start = Clock::now();
  while (received.size() < payload.size() && MsSince(start) < 30000) {
    // The reader takes a bounded bite per turn.
    char buffer[256 * 1024];
    ssize_t n = ::recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    Pump(1);
  }
  ASSERT_TRUE(PumpUntil([&] { return Saw("sent"); }));
  EXPECT_EQ(Count("sent"), 1);
  EXPECT_EQ(leftAtComplete, 0);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

TEST_P(SocketTest, PeerResetDuringLargeWriteEndsOnce) {
  Listener listener;
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int peer = listener.Accept();
  socket_->Write(std::string(24 * 1024 * 1024, 'w'));
  ASSERT_GT(socket_->BytesLeftToSend(), 0);
  Pump(10);
  ResetConnection(peer);
  ASSERT_TRUE(PumpUntil([&] { return Saw("error:102"); }));
  for (int i = 0; i < 5; ++i) Pump(10);
  EXPECT_EQ(events_, (std::vector<std::string>{"connected", "error:102"}));
  EXPECT_EQ(socket_->BytesLeftToSend(), 0);
}

TEST_P(SocketTest, DestroyedWhileLookingUpOrConnecting) {
  Listener listener(AF_INET, 0, 0);
  SilentNameServer silentDns;
  ASSERT_GT(silentDns.Port(), 0);
  TCPSocket::SetResolverServers("127.0.0.1:" + std::to_string(silentDns.Port()));
  for (const std::string address : {"station.test", "127.0.0.1", ""}) {
    SCOPED_TRACE(address);
    NewSocket();
    Connect(address, listener.Port());
    Pump(20);
    socket_.reset();
    Pump(20);
  }
  EXPECT_EQ(messages_, 0) << "Qt saw no stale notifier";
  NewSocket();
}

TEST_P(SocketTest, ServersFromTheEnvironment) {
  TCPSocket::SetResolverServers("");
  ::setenv("ZELBORFM_DNS_SERVERS", dns_.Servers().c_str(), 1);
  Listener listener;
  Connect("station.test", listener.Port());
  const bool done = PumpUntil([&] { return !events_.empty(); });
  ::unsetenv("ZELBORFM_DNS_SERVERS");
  ASSERT_TRUE(done);
  EXPECT_EQ(events_, std::vector<std::string>{"connected"});
}

TEST_P(SocketTest, CloseAndConnectInsideDataAvailable) {
  Listener listener;
  int reconnects = 0;
  std::vector<std::string> read;
  socket_->DataAvailable = [&] {
    read.push_back(socket_->ReadAll());
    if (reconnects++ == 0) {
      socket_->Close();
      socket_->Purge();
      socket_->Connect();
    }
  };
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int first = listener.Accept();
  SendAll(first, "first");
  ASSERT_TRUE(PumpUntil([&] { return reconnects == 1; }));
  // The old connection's late bytes and close must not reach the new one.
  SendAll(first, "stale");
  ::close(first);
  int second = listener.Accept();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(PumpUntil([&] { return Count("connected") == 2; }));
  SendAll(second, "second");
  ASSERT_TRUE(PumpUntil([&] { return read.size() == 2; }));
  for (int i = 0; i < 5; ++i) Pump(20);
  EXPECT_EQ(read, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"connected", "connected"}));
  EXPECT_TRUE(socket_->IsConnected());
}

TEST_P(SocketTest, SocketDestroyedInsideItsHandlers) {
  enum Where { kConnected, kData, kError };
  for (Where where : {kConnected, kData, kError}) {
    SCOPED_TRACE(where);
    NewSocket();
    Listener listener;
    bool destroyed = false;
    auto destroy = [&] {
      EXPECT_FALSE(destroyed);
      socket_.reset();
      destroyed = true;
    };
    if (where == kConnected) socket_->Connected = destroy;
    if (where == kData) socket_->DataAvailable = destroy;
    if (where == kError) {
      socket_->Error = [&] {
        EXPECT_EQ(socket_->ReadAll(), "bye");
        destroy();
      };
    }
    Connect("127.0.0.1", listener.Port());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    SendAll(peer, "bye");
    ::close(peer);
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }));
    for (int i = 0; i < 3; ++i) Pump(10);
  }
  NewSocket();
}

TEST_P(SocketTest, ExceptionFromHandlerLeavesTheSocketUsable) {
  Listener listener;
  socket_->Connected = [] { throw std::runtime_error("handler failed"); };
  Connect("127.0.0.1", listener.Port());
  if (GetParam() == Mode::kPoll) {
    // Poll lets it travel to the caller.
    EXPECT_THROW(PumpUntil([] { return false; }, 2000), std::runtime_error);
  } else {
    PumpUntil([&] { return socket_->IsConnected(); });
  }
  EXPECT_TRUE(socket_->IsConnected());
  int peer = listener.Accept();
  SendAll(peer, "after");
  ASSERT_TRUE(PumpUntil([&] { return socket_->Lookahead() == "after"; }));
}

TEST_P(SocketTest, PollWaitsForItsSliceWithoutSpinning) {
  // Nothing to wait on at all.
  auto start = Clock::now();
  socket_->Poll(200);
  EXPECT_GE(MsSince(start), 180);

  // A lookup whose server never answers.
  SilentNameServer silentDns;
  ASSERT_GT(silentDns.Port(), 0);
  TCPSocket::SetResolverServers("127.0.0.1:" + std::to_string(silentDns.Port()));
  Connect("station.test", 80);
  double cpu = CpuSeconds();
  start = Clock::now();
  socket_->Poll(300);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_TRUE(events_.empty());
  socket_->Close();

  // A connected peer that says nothing: a second of Polls.
  Listener listener;
  Connect("127.0.0.1", listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connected"); }));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  int polls = 0;
  start = Clock::now();
  while (MsSince(start) < 1000) {
    socket_->Poll(TCPSocket::kPollSliceMs);
    ++polls;
  }
  EXPECT_LE(polls, 1000 / TCPSocket::kPollSliceMs + 2);
  EXPECT_LT(CpuSeconds() - cpu, 0.25) << "waiting must not spin";
  EXPECT_EQ(events_, std::vector<std::string>{"connected"});
}

TEST_P(SocketTest, ConnectAttemptTimesOut) {
  // A listener whose queue is full drops new connection attempts unanswered.
  Listener listener(AF_INET, 0, 0);
  if (!listener.MakeSilent()) GTEST_SKIP() << "this system answers connections beyond the backlog";
  TCPSocket::SetConnectTimeout(300);
  Connect("127.0.0.1", listener.Port());
  auto start = Clock::now();
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
  EXPECT_GE(MsSince(start), 250);
  EXPECT_EQ(events_, std::vector<std::string>{"error:105"});
}

TEST_P(SocketTest, ASilentAddressGivesWayToTheOtherFamilyWithinASecond) {
  // ::1 hangs like an IPv6 route that goes nowhere; 127.0.0.1 serves on the
  // same port. The name gives ::1 first.
  auto listeners = ListenersOnOnePort({{"::1", 0}, {"127.0.0.1", 16}});
  Listener& silent = *listeners[0];
  Listener& serving = *listeners[1];
  const int port = silent.Port();
  if (!silent.MakeSilent()) GTEST_SKIP() << "this system answers connections beyond the backlog";
  dns_.AddAAAA("dual.test", "::1");
  dns_.AddA("dual.test", "127.0.0.1");
  const int hangingBefore = HangingConnects();  // the filler that hangs
  const int descriptorsBefore = OpenDescriptors();
  const std::string page = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

  auto start = Clock::now();
  Connect("dual.test", port);
  socket_->Write("GET / HTTP/1.0\r\n\r\n");
  bool sawSilentAttempt = false;
  ASSERT_TRUE(PumpUntil([&] {
    if (HangingConnects() > hangingBefore) sawSilentAttempt = true;
    return Saw("connected");
  }));
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(sawSilentAttempt) << "::1 was tried first";
  EXPECT_EQ(HangingConnects(), hangingBefore) << "the attempt at ::1 ended";
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore + 1) << "only the connection stays open";

  int peer = serving.Accept(2000);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(RecvFor(peer, 18), "GET / HTTP/1.0\r\n\r\n");
  SendAll(peer, page);
  ::shutdown(peer, SHUT_WR);
  ASSERT_TRUE(PumpUntil([&] { return Saw("error:102"); }));
  EXPECT_EQ(socket_->ReadAll(), page);
  EXPECT_LT(MsSince(start), 1000) << "the page arrives within a second";
  EXPECT_EQ(events_, (std::vector<std::string>{"connected", "sent", "data", "error:102"}));
}

TEST_P(SocketTest, OneDeadlineForTheWholeConnect) {
  // Both addresses hang: the connect ends after one deadline, not one each.
  auto listeners = ListenersOnOnePort({{"::1", 0}, {"127.0.0.1", 0}});
  const int port = listeners[0]->Port();
  for (auto& listener : listeners) {
    if (!listener->MakeSilent())
      GTEST_SKIP() << "this system answers connections beyond the backlog";
  }
  dns_.AddAAAA("dual.test", "::1");
  dns_.AddA("dual.test", "127.0.0.1");
  const int hangingBefore = HangingConnects();
  const int descriptorsBefore = OpenDescriptors();
  TCPSocket::SetConnectTimeout(1000);
  Connect("dual.test", port);
  auto start = Clock::now();
  int mostHanging = 0;
  ASSERT_TRUE(PumpUntil([&] {
    mostHanging = std::max(mostHanging, HangingConnects() - hangingBefore);
    return !events_.empty();
  }));
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 950);
  EXPECT_LT(elapsed, 1800) << "two addresses, one deadline";
  EXPECT_EQ(events_, std::vector<std::string>{"error:105"});
  EXPECT_EQ(mostHanging, 2) << "both addresses were tried at once";
  EXPECT_EQ(HangingConnects(), hangingBefore);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_P(SocketTest, AttemptsAlternateAddressFamilies) {
  // The resolver hands these out IPv4 first (their smaller scope), in record
  // order within each family; the IPv6 ones are IPv4-mapped so that they
  // reach listeners on 127.0.0.2 and 127.0.0.3. The attempts then go to
  // 127.0.0.4, ::ffff:127.0.0.2, 127.0.0.5, ::ffff:127.0.0.3.
  dns_.AddAAAA("mixed.test", "::ffff:127.0.0.2");
  dns_.AddAAAA("mixed.test", "::ffff:127.0.0.3");
  dns_.AddA("mixed.test", "127.0.0.4");
  dns_.AddA("mixed.test", "127.0.0.5");
  struct Case {
    std::vector<const char*> silent;  // the others serve
    const char* winner;
  };
  const Case cases[] = {
      {{"127.0.0.4"}, "127.0.0.2"},               // the second attempt is IPv6
      {{"127.0.0.4", "127.0.0.2"}, "127.0.0.5"},  // the third IPv4 again
  };
  const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winner);
    std::vector<ListenerPlace> places;
    for (const char* address : addresses) {
      const bool silent =
          std::find(c.silent.begin(), c.silent.end(), std::string(address)) != c.silent.end();
      places.push_back({address, silent ? 0 : 16});
    }
    auto listeners = ListenersOnOnePort(places);
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (places[i].backlog == 0 && !listeners[i]->MakeSilent())
        GTEST_SKIP() << "this system answers connections beyond the backlog";
    }
    events_.clear();
    Connect("mixed.test", listeners[0]->Port());
    ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(events_, std::vector<std::string>{"connected"});
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (places[i].backlog == 0) continue;  // its queue holds the fillers
      const bool won = std::string(places[i].address) == c.winner;
      EXPECT_EQ(listeners[i]->Accept(won ? 2000 : 0) >= 0, won) << places[i].address;
    }
    socket_->Close();
  }
}

TEST_P(SocketTest, AFailedAttemptLetsTheNextStartAtOnce) {
  // The attempts go to 127.0.0.4, ::ffff:127.0.0.2, 127.0.0.5; one of the
  // first two refuses, the other hangs, 127.0.0.5 serves. The refusal starts
  // the next attempt at once, so the third starts at 250 ms, within a 400 ms
  // deadline; waiting out the delay after the refusal would start it at
  // 500 ms, too late.
  dns_.AddAAAA("mixed.test", "::ffff:127.0.0.2");
  dns_.AddA("mixed.test", "127.0.0.4");
  dns_.AddA("mixed.test", "127.0.0.5");
  struct Case {
    const char* refusing;  // nothing listens there
    const char* silent;
  };
  for (const Case& c : {Case{"127.0.0.4", "127.0.0.2"}, Case{"127.0.0.2", "127.0.0.4"}}) {
    SCOPED_TRACE(c.refusing);
    auto listeners = ListenersOnOnePort({{c.silent, 0}, {"127.0.0.5", 16}});
    if (!listeners[0]->MakeSilent())
      GTEST_SKIP() << "this system answers connections beyond the backlog";
    TCPSocket::SetConnectTimeout(400);
    events_.clear();
    Connect("mixed.test", listeners[0]->Port());
    ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(events_, std::vector<std::string>{"connected"});
    EXPECT_GE(listeners[1]->Accept(2000), 0);
    socket_->Close();
  }
}

TEST(TCPSocketBuffer, InterleavedArrivalsAndSmallReadsKeepEveryByteInOrder) {
  // Small reads from the front of a large buffer while more arrives; with a
  // per-read cost proportional to the buffer this would not finish.
  auto owned = std::make_unique<ScriptedTransport>();
  ScriptedTransport* script = owned.get();
  TCPSocket socket(std::move(owned));
  std::string sent;
  script->Accept();
  for (int i = 0; i < 64; ++i) {
    std::string piece(64 * 1024 + i, '\0');
    for (size_t k = 0; k < piece.size(); ++k)
      piece[k] = static_cast<char>((sent.size() + k) * 31 % 251);
    sent += piece;
    script->Arrive(piece);
  }
  script->Close();
  socket.Address = "scripted";
  socket.Port = 1;
  socket.Connect();
  std::string got;
  size_t count = 1;
  bool ended = false;
  socket.Error = [&] { ended = true; };
  socket.DataAvailable = [&] {
    // Leave most of it buffered: read a few small pieces per arrival.
    for (int i = 0; i < 200; ++i) got += socket.Read(static_cast<int64_t>(count++ % 97 + 1));
  };
  while (!ended) socket.Poll(0);
  while (socket.BytesAvailable() > 0) got += socket.Read(static_cast<int64_t>(count++ % 97 + 1));
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace zelborfm
