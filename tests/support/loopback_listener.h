#pragma once
// A TCP listener on a loopback address, for tests that need a peer they can
// make hang: with backlog 0 and its accept queue filled (MakeSilent), the
// kernel drops further SYNs to it, so a connect there hangs without any
// traffic leaving the machine. The kernel completes connections before they
// are accepted, so a test may drive it in the same thread as its client. An
// IPv4 listener may take another address of 127.0.0.0/8 than 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace zelborfm::testing {

class LoopbackListener {
 public:
  explicit LoopbackListener(int family = AF_INET, int port = 0, int backlog = 16,
                            const char* ipv4 = "127.0.0.1")
      : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket");
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      len = sizeof(*a);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, ipv4, &a->sin_addr);
      a->sin_port = htons(static_cast<uint16_t>(port));
      len = sizeof(*a);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, backlog) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot listen");
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    addr_ = addr;
    addrLen_ = len;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  ~LoopbackListener() {
    for (int fd : accepted_) ::close(fd);
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int Port() const { return port_; }
  int Fd() const { return fd_; }

  // Fills the accept queue (the listener's backlog should be 0) with
  // connections that are never accepted, so that the kernel drops further
  // SYNs to it and a connect there hangs. False when this system answers
  // connections beyond the backlog.
  bool MakeSilent() {
    for (int i = 0; i < 8; ++i) {
      int fd = ::socket(family_, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      fillers_.push_back(fd);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), addrLen_);
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) return true;  // this one hangs: the queue is full
    }
    return false;
  }

  // The next connection, or -1 after timeoutMs.
  int Accept(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) accepted_.push_back(fd);
    return fd;
  }

 private:
  int family_;
  int fd_ = -1;
  int port_ = 0;
  sockaddr_storage addr_{};
  socklen_t addrLen_ = 0;
  std::vector<int> accepted_;
  std::vector<int> fillers_;  // connections that fill the accept queue
};

}  // namespace zelborfm::testing
