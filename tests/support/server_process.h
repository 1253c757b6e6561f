#pragma once
// A program a test runs beside itself (a server, a stream source), with its
// output in a log file. It gets SIGKILL if the test process dies, and is
// ended when the object goes away.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelborfm::testing {

class ServerProcess {
 public:
  struct Options {
    std::string logFile;    // standard output and error; empty: /dev/null
    std::string runAsUser;  // when root: drop to this user before exec
    std::string workDir;    // empty: inherit
  };

  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Throws std::runtime_error when the program cannot be started.
  void Start(const std::vector<std::string>& argv, const Options& options);
  void Start(const std::vector<std::string>& argv) { Start(argv, Options{}); }
  // SIGTERM, then SIGKILL after `grace`; reaps the process.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  void Kill() { Stop(std::chrono::milliseconds(0)); }
  bool Running();
  pid_t Pid() const { return pid_; }
  // Waits for the program to exit by itself; its exit status, or -1 when it
  // is still running after `limit` (or died from a signal).
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// Runs a program to its end and returns its exit status (-1 on a signal or
// when it could not start); output goes to logFile.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile = {});

}  // namespace zelborfm::testing
