/*
 * Runs a private dbus-daemon for one test and starts D-Bus clients against it through QProcess.
 * SessionBus starts the daemon with ServerProcess and waits for its socket file. Run and Playerctl
 * start a client, wait for it to end and collect its output. BusFollower keeps a long-running
 * client and gathers its standard output into lines.
 */
#include "support/session_bus.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <stdexcept>

#include "support/child_process.h"
#include "support/qt_wait.h"

namespace zelborfm::testing {

namespace {

std::unique_ptr<QProcess> StartOnBus(const std::string& address,
                                     const std::vector<std::string>& argv) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Only the bus address is changed; the rest of the test's environment is passed on.
  env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
  process->setProcessEnvironment(env);
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  process->start(QString::fromStdString(argv.at(0)), args);
  return process;
}

}  // namespace

bool SessionBus::Available() {
  return HaveProgram("dbus-daemon") && HaveProgram("playerctl") && HaveProgram("dbus-send");
}

SessionBus::SessionBus() {
  const std::string socket = dir_.File("bus");
  address_ = "unix:path=" + socket;
  daemon_.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                {dir_.File("dbus.log"), {}, {}});
  // The socket appears once the daemon listens.
  if (!WaitFor([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10)))
    throw std::runtime_error("dbus-daemon did not come up: " + ReadTextFile(dir_.File("dbus.log")));
}

SessionBus::~SessionBus() { daemon_.Stop(); }

Captured SessionBus::Run(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit) const {
  auto process = StartOnBus(address_, argv);
  Captured result;
  const bool ended = WaitFor([&] { return process->state() == QProcess::NotRunning; }, limit);
  if (!ended) {
    // A client still running at the limit is killed and given up to 3 seconds to end, so its
    // output can still be read.
    process->kill();
    process->waitForFinished(3000);
  }
  result.out = process->readAllStandardOutput().toStdString();
  result.err = process->readAllStandardError().toStdString();
  // Example: a client that exits with code 2 gives 2; one that was killed, crashed or never
  // started gives -1.
  result.status = ended && process->exitStatus() == QProcess::NormalExit &&
                          process->error() != QProcess::FailedToStart
                      ? process->exitCode()
                      : -1;
  return result;
}

std::string SessionBus::Playerctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"playerctl", "-p", "zelborfm"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out = Run(argv).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

BusFollower::BusFollower(const SessionBus& bus, const std::vector<std::string>& argv)
    : process_(StartOnBus(bus.Address(), argv)) {}

BusFollower::~BusFollower() {
  process_->kill();
  process_->waitForFinished(3000);
}

std::vector<std::string> BusFollower::Lines() {
  // buffer_ is never trimmed, so each call returns every whole line from the start. A last line
  // without its newline is left out until the newline arrives.
  buffer_ += process_->readAllStandardOutput().toStdString();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(buffer_.substr(start, end - start));
  return lines;
}

bool BusFollower::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        for (const auto& l : Lines())
          if (l == line) return true;
        return false;
      },
      limit);
}

}  // namespace zelborfm::testing
