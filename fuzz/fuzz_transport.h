#pragma once
// A transport for fuzzing the client: every connection the client opens gets
// a ScriptedTransport of its own, built by the fuzz target for that
// connection's index, so leftovers of one connection never leak into the
// next. Each poll also moves a fake clock, so synchronous time-outs pass
// without sleeping.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "base/ticks.h"
#include "net/tcp_socket.h"
#include "support/scripted_transport.h"

namespace zelborfm::fuzz {

// The fake clock of the fuzz targets, installed on first use.
inline int64_t& FakeTicks() {
  static int64_t now = [] {
    SetTicksSource([] { return FakeTicks(); });
    return int64_t{1000};
  }();
  return now;
}

class ConnectionsTransport : public SocketTransport {
 public:
  using ScriptBuilder = std::function<void(ScriptedTransport& script, size_t connection)>;

  ConnectionsTransport(ScriptBuilder build, int64_t ticksPerPoll)
      : build_(std::move(build)), step_(ticksPerPoll) {
    (void)FakeTicks();
  }

  void Open(Sink* sink, const std::string& address, int64_t port) override {
    // Earlier scripts stay alive: one of them may be running the step that
    // led here.
    auto script = std::make_unique<ScriptedTransport>();
    build_(*script, scripts_.size());
    current_ = script.get();
    scripts_.push_back(std::move(script));
    current_->Open(sink, address, port);
  }
  void Send(std::string_view bytes) override {
    if (current_) current_->Send(bytes);
  }
  int64_t BytesLeftToSend() const override { return 0; }
  void Shut() override {
    if (current_) current_->Shut();
  }
  void Poll(int maxWaitMs) override {
    FakeTicks() += step_;
    ++polls_;
    if (current_) current_->Poll(maxWaitMs);
  }

  size_t ConnectionCount() const { return scripts_.size(); }
  const ScriptedTransport::Connection& Connection(size_t n) const {
    return scripts_.at(n)->Connections().at(0);
  }
  // Steps the current connection has still to play (0 without a connection).
  size_t StepsLeft() const { return current_ ? current_->StepsLeft() : 0; }
  int64_t Polls() const { return polls_; }

 private:
  ScriptBuilder build_;
  int64_t step_;
  int64_t polls_ = 0;
  ScriptedTransport* current_ = nullptr;
  std::vector<std::unique_ptr<ScriptedTransport>> scripts_;
};

// The request head a client wrote (up to the blank line) holds only whole
// CR LF lines: nothing a server or caller gave can split or add a line.
inline bool RequestHeadIsClean(const std::string& written) {
  const size_t end = written.find("\r\n\r\n");
  const std::string head = written.substr(0, end);
  size_t start = 0;
  for (;;) {
    const size_t eol = head.find("\r\n", start);
    const std::string line = head.substr(start, eol == std::string::npos ? eol : eol - start);
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    if (eol == std::string::npos) return end != std::string::npos || written.empty();
    start = eol + 2;
  }
}

// Header lines "name: value" in a written request's head. Names compare
// without regard to case, as HTTP reads them; the value exactly.
inline int HeaderLineCount(const std::string& written, std::string_view name,
                           std::string_view value) {
  const std::string_view head = std::string_view(written).substr(0, written.find("\r\n\r\n"));
  int count = 0;
  for (size_t start = head.find("\r\n"); start != std::string_view::npos;) {
    start += 2;
    const size_t eol = head.find("\r\n", start);
    const std::string_view line = head.substr(start, eol - start);
    if (line.size() == name.size() + 2 + value.size() &&
        EqualsIgnoreCase(line.substr(0, name.size()), name) &&
        line.substr(name.size(), 2) == ": " && line.substr(name.size() + 2) == value)
      ++count;
    start = eol;
  }
  return count;
}

}  // namespace zelborfm::fuzz
