/*
 * Runs a loopback TCP server on its own thread that plays one ServerScript per accepted connection
 * and records the bytes each connection sends. ServerScript only collects steps in call order. The
 * constructor binds to a kernel-chosen port and starts Run, which accepts connections one at a
 * time and passes each to Serve with its script. received_, clientClosed_ and done_ get one entry
 * per connection under mutex_; test threads read them through the const accessors, and changed_
 * wakes WaitDone when a script ends. The destructor stops everything by writing to a pipe that
 * every blocking poll also watches.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/strings.h"

namespace zelborfm::testing {

ServerScript& ServerScript::ReadRequest() {
  steps_.push_back({Step::kRead, {}, {}});
  return *this;
}
ServerScript& ServerScript::Send(std::string bytes) {
  steps_.push_back({Step::kSend, std::move(bytes), {}});
  return *this;
}
ServerScript& ServerScript::Delay(std::chrono::milliseconds wait) {
  steps_.push_back({Step::kDelay, {}, wait});
  return *this;
}
ServerScript& ServerScript::Close() {
  steps_.push_back({Step::kClose, {}, {}});
  return *this;
}
ServerScript& ServerScript::Reset() {
  steps_.push_back({Step::kReset, {}, {}});
  return *this;
}
ServerScript& ServerScript::Hold() {
  steps_.push_back({Step::kHold, {}, {}});
  return *this;
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("getsockname failed");
  return ntohs(addr.sin_port);
}

// Where the request head ends and how long the whole request is, or 0 while
// it is incomplete.
size_t RequestLength(const std::string& data) {
  // The head ends at the first blank line; without one nothing counts yet, whatever the size of
  // data.
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  end += 4;
  int64_t body = 0;
  // Only the head is searched, so a "content-length:" inside a body is not taken. The leading CRLF
  // in the pattern keeps the request line from matching.
  std::string lower = FoldCase(data.substr(0, end));
  if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    body = ValInt(std::string_view(lower).substr(at + 17));
  // Example: "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" has its blank line at 33, so end
  // is 37 and total is 42; with 41 bytes buffered the result is still 0. A missing or negative
  // length counts as no body.
  const size_t total = end + static_cast<size_t>(body > 0 ? body : 0);
  return data.size() >= total ? total : 0;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ServerScript> scripts) : scripts_(std::move(scripts)) {
  // With no scripts every connection is closed at once, since the last script is reused for any
  // connection beyond the list.
  if (scripts_.empty()) scripts_.push_back(ServerScript().Close());
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the kernel pick a free port, which BoundPort then reads back for Port and URL.
  sockaddr_in addr = Loopback(0);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("bind/listen failed");
  port_ = BoundPort(listenFd_);
  int pipeFds[2];
  // The destructor writes one byte to this pipe and nothing reads it, so it stays readable and
  // ends every later poll in Run, Serve and Sleep, not only the one blocked at that moment.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
  // Joining before closing the descriptors keeps the thread from polling on descriptors that are
  // already closed.
  thread_.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string ScriptedServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int ScriptedServer::Accepted() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(received_.size());
}

bool ScriptedServer::ClientClosed(size_t n) const {
  std::lock_guard lock(mutex_);
  // Gives false for a connection not accepted yet instead of indexing past the end.
  return n < clientClosed_.size() && clientClosed_[n];
}

bool ScriptedServer::WaitDone(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return n < done_.size() && done_[n]; });
}

bool ScriptedServer::Sleep(std::chrono::milliseconds wait) {
  pollfd wake{wakeRead_, POLLIN, 0};
  // poll returns 0 only when the whole wait passed with the pipe still empty; a stop byte or a
  // poll error gives false.
  return ::poll(&wake, 1, static_cast<int>(wait.count())) == 0;
}

void ScriptedServer::Run() {
  size_t index = 0;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // EINTR just goes round the loop again; any other poll failure ends the thread.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The stop byte is checked before accepting, so a connection still pending at stop is left
    // unserved.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // The entries exist before Serve runs, so readSome can index them and a test can read
      // partial data while the script still plays.
      received_.emplace_back();
      clientClosed_.push_back(false);
      done_.push_back(false);
    }
    // Example: with two scripts, the fourth connection (index 3) plays scripts_[min(3, 1)], the
    // second script.
    Serve(fd, scripts_[std::min(index, scripts_.size() - 1)], index);
    {
      std::lock_guard lock(mutex_);
      done_[index] = true;
    }
    changed_.notify_all();
    ++index;
  }
}

void ScriptedServer::Serve(int fd, const ServerScript& script, size_t index) {
  std::string request;
  enum class Got { kData, kNothing, kEnd };
  // Takes what the client sent, waiting up to waitMs (-1: without end). kEnd
  // when the client closed or the server stops.
  auto readSome = [&](int waitMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int ready = ::poll(fds, 2, waitMs);
    // An interrupted poll counts as nothing received, so the caller polls again; other poll errors
    // end the connection.
    if (ready < 0) return errno == EINTR ? Got::kNothing : Got::kEnd;
    if (ready == 0) return Got::kNothing;
    if (fds[1].revents) return Got::kEnd;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    std::lock_guard lock(mutex_);
    // recv returns 0 when the peer closed and a negative value on error; both mark the client as
    // closed.
    if (n <= 0) {
      clientClosed_[index] = true;
      return Got::kEnd;
    }
    received_[index].append(buf, static_cast<size_t>(n));
    request.append(buf, static_cast<size_t>(n));
    return Got::kData;
  };

  bool open = true;
  for (const auto& step : script.Steps()) {
    if (!open) break;
    switch (step.kind) {
      case ServerScript::Step::kRead:
        while (open && RequestLength(request) == 0) open = readSome(-1) != Got::kEnd;
        if (open) request.erase(0, RequestLength(request));
        break;
      case ServerScript::Step::kSend: {
        std::string_view rest = step.bytes;
        while (open && !rest.empty()) {
          // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE, which
          // would end the test process.
          ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            std::lock_guard lock(mutex_);
            clientClosed_[index] = true;
            open = false;
            break;
          }
          // send may take only part of the buffer, so the loop repeats until rest is empty.
          rest.remove_prefix(static_cast<size_t>(n));
        }
        break;
      }
      case ServerScript::Step::kDelay:
        // A stop during the delay ends the script without running the later steps.
        if (!Sleep(step.wait)) open = false;
        break;
      case ServerScript::Step::kClose: {
        ::shutdown(fd, SHUT_WR);
        // Closing with unread bytes would send a reset: wait (bounded) for the
        // client to close its side first.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Each round waits at most 100 ms, so the deadline is checked at least that often even
        // when the client stays silent.
        while (std::chrono::steady_clock::now() < until && readSome(100) != Got::kEnd) {
        }
        open = false;
        break;
      }
      case ServerScript::Step::kReset: {
        // Linger on with a zero timeout makes the close below discard unsent data and send a reset
        // instead of a FIN.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        open = false;
        break;
      }
      case ServerScript::Step::kHold:
        // Bytes read here are still appended to received_, so a test can see what the client sent
        // while it was held.
        while (readSome(-1) != Got::kEnd) {
        }
        open = false;
        break;
    }
  }
  ::close(fd);
}

}  // namespace zelborfm::testing
