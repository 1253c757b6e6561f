#pragma once
// Shared pieces of the HTTP client tests: a client on a scripted transport, an
// event log, and a fake clock that moves a fixed step on every poll.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ticks.h"
#include "http/http_socket.h"
#include "support/scripted_transport.h"

namespace zelborfm::testing {

// A transport that plays a script and moves the fake clock on every poll, so a
// synchronous wait of many seconds runs in microseconds.
class ClockedTransport : public SocketTransport {
 public:
  ClockedTransport(ScriptedTransport* script, int64_t* clock, int64_t ticksPerPoll)
      : script_(script), clock_(clock), step_(ticksPerPoll) {}
  void Open(Sink* sink, const std::string& address, int64_t port) override {
    script_->Open(sink, address, port);
  }
  void Send(std::string_view bytes) override { script_->Send(bytes); }
  int64_t BytesLeftToSend() const override { return 0; }
  void Shut() override { script_->Shut(); }
  void Poll(int maxWaitMs) override {
    *clock_ += step_;
    ++polls_;
    script_->Poll(maxWaitMs);
  }
  int64_t Polls() const { return polls_; }

 private:
  ScriptedTransport* script_;
  int64_t* clock_;
  int64_t step_;
  int64_t polls_ = 0;
};

// Installs a fake tick source for the life of the object.
class FakeClock {
 public:
  FakeClock() {
    SetTicksSource([this] { return now; });
  }
  ~FakeClock() { SetTicksSource(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  int64_t now = 1000;
};

// A client whose bytes travel through a script.
struct ScriptedClient {
  ScriptedClient() {
    auto owned = std::make_unique<ScriptedTransport>();
    script = owned.get();
    client = std::make_unique<HTTPSocket>(std::move(owned));
  }
  // A client whose every poll also moves the clock by ticksPerPoll.
  ScriptedClient(FakeClock& clock, int64_t ticksPerPoll) {
    scriptOwned = std::make_unique<ScriptedTransport>();
    script = scriptOwned.get();
    auto owned = std::make_unique<ClockedTransport>(script, &clock.now, ticksPerPoll);
    clocked = owned.get();
    client = std::make_unique<HTTPSocket>(std::move(owned));
  }
  ~ScriptedClient() {
    client.reset();  // before the script it may still use
  }

  // Polls until the script is played out (or its next step cannot run, as
  // when it waits for a connection nobody opens), then a few more times.
  void Run(int extraPolls = 3) {
    size_t left = script->StepsLeft();
    for (int still = 0; still < 200 && !script->ScriptDone();) {
      client->Poll(0);
      if (script->StepsLeft() == left) {
        ++still;
      } else {
        left = script->StepsLeft();
        still = 0;
      }
    }
    for (int i = 0; i < extraPolls; ++i) client->Poll(0);
  }
  const std::string& Written(size_t connection = 0) const {
    return script->Connections().at(connection).written;
  }

  std::unique_ptr<ScriptedTransport> scriptOwned;  // when clocked
  ScriptedTransport* script = nullptr;
  ClockedTransport* clocked = nullptr;
  std::unique_ptr<HTTPSocket> client;
};

// Records every event of a client as a line of text.
struct EventLog {
  explicit EventLog(HTTPSocket& s) {
    s.Connected = [this] { lines.push_back("Connected"); };
    s.HeadersReceived = [this](const HTTPSocket::HeadersPtr& h, int64_t status) {
      lines.push_back("Headers " + std::to_string(status) + (h ? "" : " none"));
      ++headersEvents;
    };
    s.ReceiveProgress = [this](int64_t received, int64_t total, const std::string& data) {
      lines.push_back("Progress " + std::to_string(received) + "/" + std::to_string(total) + " " +
                      data);
      ++progressEvents;
    };
    s.PageReceived = [this](const std::string& url, int64_t status, const HTTPSocket::HeadersPtr& h,
                            const std::string& body) {
      lines.push_back("Page " + std::to_string(status) + " " + body);
      pageURL = url;
      pageStatus = status;
      pageHeaders = h;
      pageBody = body;
      ++pages;
    };
    s.DownloadComplete = [this](const std::string& url, int64_t status,
                                const HTTPSocket::HeadersPtr& h, const HTTPSocket::FilePtr& f) {
      lines.push_back("Download " + std::to_string(status));
      pageURL = url;
      pageStatus = status;
      pageHeaders = h;
      downloadFile = f;
      ++pages;
    };
    s.Error = [this](int64_t code) {
      lines.push_back("Error " + std::to_string(code));
      errors.push_back(code);
    };
  }

  std::vector<std::string> lines;
  int headersEvents = 0;
  int progressEvents = 0;
  int pages = 0;
  std::vector<int64_t> errors;
  std::string pageURL;
  int64_t pageStatus = -999;
  HTTPSocket::HeadersPtr pageHeaders;
  std::string pageBody;
  HTTPSocket::FilePtr downloadFile;
};

}  // namespace zelborfm::testing
