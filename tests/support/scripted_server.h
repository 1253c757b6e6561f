#pragma once
// A TCP server on a loopback port that plays a script per connection, for
// tests that need a real socket on the other end: bytes with delays between
// them, a close, a reset, or silence. It runs on a thread of its own and
// records what each connection sent it.
//
// Connections are served one at a time, in the order they arrive; connection
// n plays script n (the last script is played again for any further ones).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace zelborfm::testing {

class ServerScript {
 public:
  // Reads one request: up to the blank line, then a body of its Content-Length.
  ServerScript& ReadRequest();
  ServerScript& Send(std::string bytes);
  ServerScript& Delay(std::chrono::milliseconds wait);
  ServerScript& Close();  // orderly close (FIN)
  ServerScript& Reset();  // abortive close (RST)
  // Keeps the connection open, reading and dropping, until the client closes
  // it or the server stops.
  ServerScript& Hold();

  struct Step {
    enum Kind { kRead, kSend, kDelay, kClose, kReset, kHold } kind;
    std::string bytes;
    std::chrono::milliseconds wait{0};
  };
  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ServerScript> scripts);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string URL(const std::string& path = "/") const;

  // What each connection sent, so far.
  std::vector<std::string> Received() const;
  int Accepted() const;
  // Whether the client closed connection n (0-based) before its script ended
  // or during Hold.
  bool ClientClosed(size_t n) const;
  // Waits until connection n's script has finished (true) or the time passed.
  bool WaitDone(size_t n, std::chrono::milliseconds limit) const;

 private:
  void Run();
  void Serve(int fd, const ServerScript& script, size_t index);
  bool Sleep(std::chrono::milliseconds wait);  // false when stopping

  std::vector<ServerScript> scripts_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
  std::vector<bool> clientClosed_;
  std::vector<bool> done_;
};

// A loopback port on which nothing listens (bound once, then released).
inline int UnusedLoopbackPort() { return FreeLoopbackPort(); }

}  // namespace zelborfm::testing
