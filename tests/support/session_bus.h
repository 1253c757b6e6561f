#pragma once
// A private D-Bus session bus for one test (dbus-daemon on a socket in a
// temporary folder), and D-Bus clients (playerctl, dbus-send) run against it
// while Qt's event loop goes on, so that a service in the test process itself
// can answer them.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/run_capture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

class QProcess;

namespace zelborfm::testing {

class SessionBus {
 public:
  // dbus-daemon, playerctl and dbus-send are all there.
  static bool Available();

  // Throws std::runtime_error when the bus does not come up.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return address_; }

  // Runs argv on this bus to its end (at most limit) while the event loop
  // runs; status -1 when it had to be killed.
  Captured Run(const std::vector<std::string>& argv,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // playerctl -p zelborfm with args; its output without the final newline.
  std::string Playerctl(const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
  std::string address_;
  ServerProcess daemon_;
};

// A client that keeps running (playerctl --follow), its output collected
// while the event loop runs.
class BusFollower {
 public:
  BusFollower(const SessionBus& bus, const std::vector<std::string>& argv);
  ~BusFollower();
  BusFollower(const BusFollower&) = delete;
  BusFollower& operator=(const BusFollower&) = delete;

  // Waits until a whole line equal to `line` has come; false after limit.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit);
  // Every line so far.
  std::vector<std::string> Lines();

 private:
  std::unique_ptr<QProcess> process_;
  std::string buffer_;
};

}  // namespace zelborfm::testing
