#pragma once
// A server program a test runs beside itself, with its output in a log file;
// ended when the object goes away. Plus the small file and port helpers that
// the server fixtures share.
#include <string>
#include <vector>

#include "support/server_process.h"

namespace zelborfm::testing {

class ChildProcess {
 public:
  // Starts argv with standard output and error appended to logFile (empty:
  // /dev/null). Throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = {});
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Stop() { process_.Stop(); }
  bool Running() { return process_.Running(); }
  int Pid() const { return static_cast<int>(process_.Pid()); }

 private:
  ServerProcess process_;
};

// Whether a program can be run: an executable path, or a name on PATH.
bool HaveProgram(const std::string& nameOrPath);
void WriteTextFile(const std::string& path, const std::string& text);
// The file's content, or empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// A loopback port that was free a moment ago.
int FreeLoopbackPort();

// The descriptors this process has open.
std::vector<int> OpenDescriptorList();
// How many there are: what a test compares to see that nothing leaked.
int OpenDescriptors();
// CPU seconds this process has used: what a test compares to see that a wait
// does not spin.
double CpuSeconds();
// Waits up to timeoutMs until something accepts connections on host:port.
bool WaitForPort(const std::string& host, int port, int timeoutMs = 15000);

}  // namespace zelborfm::testing
