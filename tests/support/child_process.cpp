/*
 * Implements the helpers the server fixtures share: a ChildProcess wrapper that hands argv and a
 * log file to ServerProcess, program lookup on PATH, whole-file text reads and writes, loopback
 * port picking and polling, and process-wide descriptor and CPU probes. None of the free functions
 * keeps state between calls, and each socket they open is closed before they return.
 */
#include "support/child_process.h"

#include <dirent.h>
#include <time.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelborfm::testing {

// The process starts at once; the destructor calls Stop.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
  ServerProcess::Options options;
  options.logFile = logFile;
  process_.Start(argv, options);
}

bool HaveProgram(const std::string& nameOrPath) {
  // A name with a slash is checked as a path with no PATH search.
  if (nameOrPath.find('/') != std::string::npos) return ::access(nameOrPath.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  // Falls back to a default search list when PATH is unset.
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries are skipped rather than read as the current folder.
    if (!dir.empty() && ::access((dir + "/" + nameOrPath).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  // trunc replaces any old content; binary keeps the bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A file that could not be opened also leaves the stream failed, so this covers both opening and
  // writing.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
  // For an unreadable file the insertion below fails and the result is empty, as the header
  // promises.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
sockaddr_in LoopbackAddress(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only numeric IPv4 text is accepted, not host names.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + host);
  return addr;
}
}  // namespace

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Port 0 lets the kernel choose; getsockname then reads back the port it picked.
  sockaddr_in addr = LoopbackAddress("127.0.0.1", 0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each attempt uses a new socket, retried every 50 ms; a socket that cannot be created ends the
// wait with false.
bool WaitForPort(const std::string& host, int port, int timeoutMs) {
  sockaddr_in addr = LoopbackAddress(host, port);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return true;
    // The deadline is checked after the attempt, so even timeoutMs 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<int> OpenDescriptorList() {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return fds;
  // The directory stream's own descriptor exists only during this listing, so it is left out of
  // the count.
  const int own = ::dirfd(d);
  while (const dirent* entry = ::readdir(d)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(d);
  return fds;
}

int OpenDescriptors() { return static_cast<int>(OpenDescriptorList().size()); }

double CpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // Example: 2 s plus 500000000 ns gives 2.5.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace zelborfm::testing
