/*
 * Feeds a SocketTransport sink from a queue of script steps instead of a network. Open, Send and
 * Shut move state_ between idle, opening and open, and record what the socket wrote on each
 * connection. Poll first reports a pending send, then runs at most one step, and only when
 * StepReady finds that the front step matches state_. When a Qt event loop exists, Schedule drives
 * Poll from a zero-interval single-shot timer while a step or a send report is waiting.
 */
#include "support/scripted_transport.h"

#include <QTimer>
#include <utility>

#include "net/qt_callback.h"

namespace zelborfm {

ScriptedTransport::ScriptedTransport() = default;

ScriptedTransport::~ScriptedTransport() { internal::QObjectDeleter{}(timer_.release()); }

ScriptedTransport& ScriptedTransport::Add(Step step) {
  steps_.push_back(std::move(step));
  Schedule();
  return *this;
}

ScriptedTransport& ScriptedTransport::Accept() { return Add({Step::kAccept, {}, 0}); }

ScriptedTransport& ScriptedTransport::Refuse(int64_t code) {
  return Add({Step::kRefuse, {}, code});
}

ScriptedTransport& ScriptedTransport::Arrive(std::string bytes) {
  return Add({Step::kSend, std::move(bytes), 0});
}

ScriptedTransport& ScriptedTransport::Close() { return Add({Step::kClose, {}, 0}); }

ScriptedTransport& ScriptedTransport::Reset() { return Add({Step::kReset, {}, 0}); }

ScriptedTransport& ScriptedTransport::Idle(int polls) {
  if (polls <= 0) return *this;
  return Add({Step::kIdle, {}, polls});
}

void ScriptedTransport::Open(Sink* sink, const std::string& address, int64_t port) {
  sink_ = sink;
  state_ = State::kOpening;
  // A send not yet reported for an earlier connection is dropped when a new one opens.
  sentPending_ = false;
  connections_.push_back({address, port, {}, false});
  Schedule();
}

void ScriptedTransport::Send(std::string_view bytes) {
  if (state_ != State::kOpen || connections_.empty()) return;
  connections_.back().written.append(bytes);
  // Reported on the next poll, never from inside the caller's Write.
  sentPending_ = true;
  Schedule();
}

void ScriptedTransport::Shut() {
  // Only an opening or open connection is marked as shut by the socket; shutting an idle transport
  // marks nothing.
  if (state_ != State::kIdle && !connections_.empty()) connections_.back().shut = true;
  state_ = State::kIdle;
  sentPending_ = false;
}

bool ScriptedTransport::StepReady() const {
  if (steps_.empty()) return false;
  switch (steps_.front().kind) {
    case Step::kAccept:
    case Step::kRefuse:
      return state_ == State::kOpening;
    case Step::kSend:
    case Step::kClose:
    case Step::kReset:
      return state_ == State::kOpen;
    case Step::kIdle:
      return true;
  }
  return false;
}

void ScriptedTransport::Poll(int /*maxWaitMs*/) {
  const Liveness::Watch alive = alive_.Watcher();
  // The send is reported before the next step runs, and that step is skipped when the sink's
  // handler has destroyed this transport.
  if (sentPending_ && sink_) {
    sentPending_ = false;
    sink_->TransportSent();
    if (!alive.Alive()) return;
  }
  RunStep();
}

void ScriptedTransport::RunStep() {
  if (!StepReady()) return;
  Step& front = steps_.front();
  if (front.kind == Step::kIdle) {
    // Example: Idle(3) stays at the front for three polls, counting down 2, 1, 0, and is removed
    // on the third.
    if (--front.count <= 0) steps_.pop_front();
    return;
  }
  Step step = std::move(front);
  steps_.pop_front();
  // The state changes before the sink hears of it: its handler may open a new
  // connection or destroy the socket (and this transport with it).
  switch (step.kind) {
    case Step::kAccept:
      state_ = State::kOpen;
      sink_->TransportConnected();
      break;
    case Step::kRefuse:
      state_ = State::kIdle;
      sink_->TransportFailed(step.count);
      break;
    case Step::kSend:
      sink_->TransportData(step.bytes);
      break;
    case Step::kClose:
    case Step::kReset:
      state_ = State::kIdle;
      sentPending_ = false;
      sink_->TransportFailed(kSocketLostConnection);
      break;
    case Step::kIdle:
      break;
  }
}

void ScriptedTransport::Schedule() {
  // Without a Qt loop nothing is scheduled, and steps run only when the socket calls Poll.
  if (!internal::QtLoopAvailable()) return;
  if (!sentPending_ && !StepReady()) return;
  if (!timer_) {
    timer_.reset(new QTimer);
    timer_->setSingleShot(true);
    timer_->setInterval(0);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
      const Liveness::Watch alive = alive_.Watcher();
      internal::RunQtCallback([this] { Poll(0); });
      // The callback reschedules only while the transport lives, so the timer fires once per loop
      // turn until nothing is ready.
      if (alive.Alive()) Schedule();
    });
  }
  if (!timer_->isActive()) timer_->start();
}

}  // namespace zelborfm
