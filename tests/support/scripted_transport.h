#pragma once
// A transport that plays a script instead of using the network, so protocol
// code can be tested and fuzzed deterministically: bytes in any split, closes,
// resets and refusals exactly where the script puts them.
//
// Each Poll of the socket (or turn of the event loop, when a QCoreApplication
// exists) carries out the next step of the script; a finished script is a peer
// that stays silent. Accept and Refuse wait until the socket has asked for a
// connection; Arrive, Close and Reset wait until a connection stands. Opening
// the socket again (a repeated request, also from inside an event) goes on
// with the steps that follow. Nothing here sleeps.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/liveness.h"
#include "net/tcp_socket.h"

class QTimer;

namespace zelborfm {

class ScriptedTransport : public SocketTransport {
 public:
  ScriptedTransport();
  ~ScriptedTransport() override;

  // Script steps.
  ScriptedTransport& Accept();  // the connection stands
  ScriptedTransport& Refuse(int64_t code = kSocketConnectionRefused);
  ScriptedTransport& Arrive(std::string bytes);  // the peer sends one arrival
  ScriptedTransport& Close();                    // the peer closes (LostConnection)
  ScriptedTransport& Reset();                    // the peer resets (LostConnection)
  ScriptedTransport& Idle(int polls = 1);        // nothing happens for that many polls

  // What the socket did.
  struct Connection {
    std::string address;
    int64_t port = 0;
    std::string written;  // every byte the socket sent on this connection
    bool shut = false;    // the socket ended it itself (Close)
  };
  const std::vector<Connection>& Connections() const { return connections_; }
  bool ScriptDone() const { return steps_.empty(); }
  size_t StepsLeft() const { return steps_.size(); }

  // SocketTransport
  void Open(Sink* sink, const std::string& address, int64_t port) override;
  void Send(std::string_view bytes) override;
  int64_t BytesLeftToSend() const override { return 0; }
  void Shut() override;
  void Poll(int maxWaitMs) override;

 private:
  struct Step {
    enum Kind { kAccept, kRefuse, kSend, kClose, kReset, kIdle } kind;
    std::string bytes;
    int64_t count = 0;  // the code of a refusal, the polls of an idle step
  };
  enum class State { kIdle, kOpening, kOpen };

  ScriptedTransport& Add(Step step);
  bool StepReady() const;
  void RunStep();
  void Schedule();  // one step per event-loop turn while a step can run

  Sink* sink_ = nullptr;
  State state_ = State::kIdle;
  bool sentPending_ = false;
  std::deque<Step> steps_;
  std::vector<Connection> connections_;
  std::unique_ptr<QTimer> timer_;
  Liveness alive_;
};

}  // namespace zelborfm
