/*
 * Runs a loopback TCP server on its own thread that accepts one connection at a time, hands it to
 * the test's handler as a Peer, then closes it and counts it as served. Every blocking wait goes
 * through WaitFor, which polls the connection together with a wake pipe. The destructor sets
 * stopping_ and writes a byte to that pipe, which makes any Send, read or Pause return false and
 * lets Run end. Sends sample the heap into a shared peak, and the mutex and condition variable
 * publish the served count to WaitServed.
 */
#include "hostile_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

// From the sanitizer runtime (gcc ships no header that declares it); only
// called in sanitizer builds.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace zelborfm::testing {

HostileServer::HostileServer(Handler handler) : handler_(std::move(handler)) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays zero, so the kernel picks a free port; getsockname below reads it back into
  // addr for port_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("bind/listen failed");
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once every descriptor Run polls exists.
  thread_ = std::thread([this] { Run(); });
}

HostileServer::~HostileServer() {
  // The flag is set before the byte, so any poll the byte wakes sees it. The byte is never read,
  // so every later poll also wakes at once.
  stopping_ = true;
  const char byte = 0;
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
  // Join before closing, since the thread may still be polling these descriptors.
  thread_.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string HostileServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool HostileServer::WaitServed(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return served_ >= n; });
}

bool HostileServer::WaitFor(int fd, short events, int timeoutMs) {
  // The wake pipe always comes first. With fd -1 only the pipe is polled, which Pause uses as a
  // sleep that a stop can cut short.
  pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    if (stopping_) return false;
    const int r = ::poll(fds, count, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    // Readiness, error and timeout all return true, so callers retry their own call and handle
    // EAGAIN.
    return !stopping_;
  }
}

void HostileServer::SampleHeap() {
  const int64_t now = HeapInUse();
  int64_t seen = peakHeap_.load();
  // On failure compare_exchange_weak reloads seen, so the loop ends once the stored peak is at
  // least now.
  while (now > seen && !peakHeap_.compare_exchange_weak(seen, now)) {
  }
}

void HostileServer::Run() {
  while (WaitFor(listenFd_, POLLIN, -1)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    Peer peer(fd, *this);
    try {
      handler_(peer);
    } catch (...) {
      // A handler's failure shows in the test as a wrong answer.
    }
    // A handler that called Reset has set fd_ to -1 and already closed the socket.
    if (peer.fd_ >= 0) ::close(peer.fd_);
    {
      std::lock_guard lock(mutex_);
      // Counted only after the close, so WaitServed(n) means the socket is gone too.
      ++served_;
    }
    changed_.notify_all();
  }
}

bool HostileServer::Peer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0 || !server_.WaitFor(fd_, POLLOUT, -1)) return false;
    // MSG_NOSIGNAL turns writing to a departed client into an error rather than SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      server_.clientGone_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    sent_ += n;
    server_.SampleHeap();
  }
  return true;
}

std::string HostileServer::Peer::ReadRequest() {
  std::string data;
  char buffer[16384];
  while (fd_ >= 0 && server_.WaitFor(fd_, POLLIN, -1)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return {};
    data.append(buffer, static_cast<size_t>(n));
    // The result may include bytes after the blank line.
    if (size_t end = data.find("\r\n\r\n"); end != std::string::npos) return data;
    // More than 1 MiB without a blank line gives up with an empty string.
    if (data.size() > (1 << 20)) return {};
  }
  return {};
}

bool HostileServer::Peer::Pause(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return !server_.stopping_;
    // Sleeps only the remaining milliseconds; a stop arriving meanwhile returns false.
    if (!server_.WaitFor(-1, 0, static_cast<int>(left.count()))) return false;
  }
}

void HostileServer::Peer::DrainUntilClosed() {
  char buffer[16384];
  while (fd_ >= 0 && server_.WaitFor(fd_, POLLIN, -1)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
  }
}

void HostileServer::Peer::Reset() {
  if (fd_ < 0) return;
  // Lingering on with a zero timeout makes close send RST and drop unsent data.
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd_);
  fd_ = -1;
}

int64_t HeapInUse() {
  if (kAddressSanitizer) return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
  const struct mallinfo2 info = ::mallinfo2();
  // uordblks counts arena bytes in use and hblkhd bytes in mmapped blocks, so the sum covers both.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

namespace {
int64_t StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}
}  // namespace

int64_t ResidentKiB() { return StatusKiB("VmRSS"); }
int64_t PeakResidentKiB() { return StatusKiB("VmHWM"); }

// Writing 5 to clear_refs resets VmHWM to the current resident size.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace zelborfm::testing
