#pragma once
// A transport that plays a script instead of using the network, so protocol
// code can be tested and fuzzed deterministically: bytes in any split, closes,
// resets and refusals exactly where the script puts them.
//
// Each Poll of the socket (or turn of the event loop) carries out the next step
// of the script; a finished script is a peer that stays silent. A step that
// needs an open connection waits until the socket has opened one. Opening the
// socket again (a repeated request) goes on with the steps that follow.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"

namespace zelborfm {

class ScriptedTransport : public SocketTransport {
 public:
  // Script steps.
  ScriptedTransport& Accept();                       // the connection stands
  ScriptedTransport& Refuse(int64_t code = kSocketConnectionRefused);
  ScriptedTransport& Arrive(std::string bytes);      // the peer sends one arrival
  ScriptedTransport& Close();                        // the peer closes (LostConnection)
  ScriptedTransport& Reset();                        // the peer resets (LostConnection)
  ScriptedTransport& Idle(int polls = 1);            // nothing happens for that many polls

  // What the socket did.
  struct Connection {
    std::string address;
    int64_t port = 0;
    std::string written;  // every byte the socket sent on this connection
  };
  const std::vector<Connection>& Connections() const { return connections_; }
  bool ScriptDone() const { return steps_.empty(); }

  // SocketTransport
  void Open(Sink* sink, const std::string& address, int64_t port) override;
  void Send(std::string_view bytes) override;
  int64_t BytesLeftToSend() const override { return 0; }
  void Shut() override;
  void Poll(int maxWaitMs) override;

 private:
  struct Step {
    enum Kind { kAccept, kRefuse, kSend, kClose, kIdle } kind;
    std::string bytes;
    int64_t code = 0;
  };
  Sink* sink_ = nullptr;
  bool open_ = false;
  std::deque<Step> steps_;
  std::vector<Connection> connections_;
};

}  // namespace zelborfm
