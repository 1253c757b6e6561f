// The network transport: c-ares for the host-name lookup, non-blocking sockets
// for the connection. Readiness comes from Qt's event loop (socket notifiers and
// one timer) when a QCoreApplication exists, and from Poll, which waits in
// poll() on this connection (or its connection attempts) and its lookup only.
//
// A host with several addresses is connected to by staggered attempts: the
// next address is tried 250 ms after the previous attempt began (at once when
// an attempt fails), alternating address families, and the first connection
// that stands wins. One silent address (a broken IPv6 route, say) then costs a
// quarter of a second instead of a whole time-out.
#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_queue.h"
#include "base/liveness.h"
#include "net/qt_callback.h"
#include "net/tcp_socket.h"
#include "net/tls_session.h"

namespace zelborfm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;  // one recv() of plain TCP; the TLS module has its own
constexpr size_t kReadPerReadiness = TCPSocket::kMaxReceiveBytes;

std::atomic<int> gConnectTimeoutMs{20000};

// How long an attempt has alone before the next address is tried as well:
// long enough for a working nearby address to answer first, short enough
// that a silent one is barely felt.
constexpr auto kConnectionAttemptDelay = std::chrono::milliseconds(250);

std::mutex gServersMutex;
std::optional<std::string> gResolverServers;

std::string ResolverServers() {
  {
    std::lock_guard<std::mutex> lock(gServersMutex);
    if (gResolverServers) return *gResolverServers;
  }
  const char* env = std::getenv("ZELBORFM_DNS_SERVERS");
  return env ? env : "";  // empty: the system's
}

void InitCaresOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Copies an address with the port set, or returns false for a family we do
// not connect to.
bool MakeEndpoint(const sockaddr* addr, size_t len, uint16_t port, Endpoint* out) {
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    std::memcpy(&out->addr, addr, sizeof(sockaddr_in));
    reinterpret_cast<sockaddr_in*>(&out->addr)->sin_port = htons(port);
    out->len = sizeof(sockaddr_in);
    return true;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    std::memcpy(&out->addr, addr, sizeof(sockaddr_in6));
    reinterpret_cast<sockaddr_in6*>(&out->addr)->sin6_port = htons(port);
    out->len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

int64_t ConnectErrorCode(int err) {
  switch (err) {
    case ECONNREFUSED:
      return kSocketConnectionRefused;
    case ETIMEDOUT:
      return kSocketConnectTimedOut;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return kSocketOpenFailed;
    default:  // no route, no such network, address family not available, ...
      return kSocketUnreachable;
  }
}

// When every address fails, the most telling failure is reported: a refusal
// says more than a time-out, which says more than a missing route.
int ErrorRank(int64_t code) {
  switch (code) {
    case kSocketConnectionRefused:
      return 4;
    case kSocketConnectTimedOut:
      return 3;
    case kSocketUnreachable:
      return 2;
    default:
      return 1;
  }
}

// The order in which addresses are tried: the families alternate, starting
// with the family of the first address, each family in the order given. A
// broken family then delays every other attempt, not all of them.
std::vector<Endpoint> InterleaveFamilies(const std::vector<Endpoint>& endpoints) {
  if (endpoints.empty()) return {};
  const auto firstFamily = endpoints.front().addr.ss_family;
  std::vector<const Endpoint*> first;
  std::vector<const Endpoint*> other;
  for (const Endpoint& endpoint : endpoints)
    (endpoint.addr.ss_family == firstFamily ? first : other).push_back(&endpoint);
  std::vector<Endpoint> out;
  out.reserve(endpoints.size());
  for (size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) out.push_back(*first[i]);
    if (i < other.size()) out.push_back(*other[i]);
  }
  return out;
}

int CeilMs(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

// One host-name lookup on its own c-ares channel. The c-ares callback only
// records the answer; the transport acts on it after c-ares has returned.
struct Lookup {
  ares_channel channel = nullptr;
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<Endpoint> endpoints;
  uint16_t port = 0;

  ~Lookup() {
    if (channel) ares_destroy(channel);  // a pending query ends in Done, harmlessly
  }

  static void Done(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* self = static_cast<Lookup*>(arg);
    self->done = true;
    self->status = status;
    if (!result) return;
    for (auto* node = result->nodes; node; node = node->ai_next) {
      Endpoint endpoint;
      if (node->ai_addr && MakeEndpoint(node->ai_addr, node->ai_addrlen, self->port, &endpoint))
        self->endpoints.push_back(endpoint);
    }
    ares_freeaddrinfo(result);
  }
};

struct NotifierDeleter {
  void operator()(QSocketNotifier* notifier) const {
    if (!notifier) return;
    notifier->setEnabled(false);  // before its descriptor is closed
    internal::QObjectDeleter{}(notifier);
  }
};
using NotifierPtr = std::unique_ptr<QSocketNotifier, NotifierDeleter>;
using TimerPtr = std::unique_ptr<QTimer, internal::QObjectDeleter>;

class NetworkTransport final : public SocketTransport {
 public:
  ~NetworkTransport() override {
    Shut();
    DropQtObjects();
  }

  void Open(Sink* sink, const std::string& address, int64_t port) override {
    Shut();
    sink_ = sink;
    address_ = address;
    port_ = port;
    // The attempt starts now; its outcome, even an immediate failure, is
    // raised from the loop or Poll, never from inside Connect.
    opening_ = true;
    Start();
    opening_ = false;
    Sync();
  }

  void Send(std::string_view bytes) override {
    if (state_ == State::kIdle || bytes.empty()) return;
    out_.Append(bytes);
    sentPending_ = false;  // SendComplete waits for these too
    if (state_ == State::kConnected && writeError_ == 0 && !handshaking_) Flush();
    Sync();
  }

  bool StartTLS(const TLSOptions& options) override {
    if (state_ == State::kIdle || state_ == State::kFailing) return true;  // nothing to secure
    if (state_ != State::kConnected) {
      tlsWanted_ = options;  // once the connection stands
      return true;
    }
    // On a standing connection (a tunnel): the handshake runs from the loop
    // or Poll, so its outcome is never raised from inside this call.
    BeginTLS(options);
    Sync();
    return true;
  }

  int64_t BytesLeftToSend() const override { return static_cast<int64_t>(out_.Size()); }

  void Shut() override {
    ++generation_;
    state_ = State::kIdle;
    aresNotifiers_.clear();  // before the lookup closes their descriptors
    lookup_.reset();
    CloseAttempts();
    EndTLS();
    tlsWanted_.reset();
    CloseFd();
    endpoints_.clear();
    ClearOutput();
    Sync();
  }

  void Poll(int maxWaitMs) override {
    const Liveness::Watch alive = alive_.Watcher();
    const uint64_t before = deliveries_;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(maxWaitMs, 0));
    bool first = true;
    std::vector<pollfd> fds;
    std::vector<uint64_t> tags;
    for (;;) {
      if (!DueWork()) return;
      if (deliveries_ != before) return;
      const Clock::time_point now = Clock::now();
      if (!first && now >= end) return;
      first = false;

      int timeout = CeilMs(end - now);
      if (int due = NextDueMs(); due >= 0) timeout = std::min(timeout, due);
      CollectPollFds(&fds, &tags);
      int ready = ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;  // nothing sensible to wait on; never spin on it
      }
      if (ready > 0 && !HandleReady(fds, tags)) return;
      if (!alive.Alive() || deliveries_ != before) return;
    }
  }

 private:
  enum class State { kIdle, kFailing, kResolving, kConnecting, kConnected };

  // A connection attempt in flight: its own socket, watched for writability.
  struct Attempt {
    int fd = -1;
    uint64_t serial = 0;
    NotifierPtr notifier;
  };

  // Raises one event. The socket's handler may do anything, including
  // destroying the socket and this transport with it: the result says whether
  // this object still exists, and callers compare generation_ to see whether
  // the connection they worked on is still the current one.
  template <typename F>
  bool Notify(F&& raise) {
    const Liveness::Watch alive = alive_.Watcher();
    ++deliveries_;
    Sync();
    raise();
    return alive.Alive();
  }

  // --- starting a connection

  bool Start() {
    if (address_.empty()) return Fail(kSocketInvalidAddress);
    if (port_ < 1 || port_ > 65535) return Fail(kSocketInvalidPort);
    std::string host = address_;
    const bool bracketed = host.front() == '[';
    if (bracketed) {
      if (host.size() < 3 || host.back() != ']') return Fail(kSocketInvalidAddress);
      host = host.substr(1, host.size() - 2);
    }
    for (char c : host) {
      // A NUL would cut the name short; blanks and controls are never part of one.
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return Fail(kSocketInvalidAddress);
    }
    const auto port = static_cast<uint16_t>(port_);

    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;  // never a blocking lookup
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0) {
      endpoints_.clear();
      for (auto* ai = result; ai; ai = ai->ai_next) {
        Endpoint endpoint;
        if (MakeEndpoint(ai->ai_addr, ai->ai_addrlen, port, &endpoint))
          endpoints_.push_back(endpoint);
      }
      ::freeaddrinfo(result);
      return BeginConnecting();
    }
    if (bracketed) return Fail(kSocketInvalidAddress);
    return StartLookup(host, port);
  }

  bool StartLookup(const std::string& host, uint16_t port) {
    InitCaresOnce();
    auto lookup = std::make_unique<Lookup>();
    lookup->port = port;
    ares_options options{};
    if (ares_init_options(&lookup->channel, &options, 0) != ARES_SUCCESS) {
      lookup->channel = nullptr;
      return Fail(kSocketOpenFailed);
    }
    const std::string servers = ResolverServers();
    if (!servers.empty() &&
        ares_set_servers_ports_csv(lookup->channel, servers.c_str()) != ARES_SUCCESS)
      return Fail(kSocketNameNotResolved);

    state_ = State::kResolving;
    lookup_ = std::move(lookup);
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(lookup_->channel, host.c_str(), nullptr, &hints, &Lookup::Done, lookup_.get());
    return LookupProgress();  // an answer from the hosts file comes at once
  }

  // Acts on a finished lookup.
  bool LookupProgress() {
    if (state_ != State::kResolving || !lookup_ || !lookup_->done) {
      Sync();
      return true;
    }
    const int status = lookup_->status;
    endpoints_ = std::move(lookup_->endpoints);
    aresNotifiers_.clear();
    lookup_.reset();
    if (status == ARES_ENOMEM) return Fail(kSocketOpenFailed);
    if (status != ARES_SUCCESS || endpoints_.empty()) return Fail(kSocketNameNotResolved);
    return BeginConnecting();
  }

  // The addresses are known: attempts start, one deadline for them all.
  bool BeginConnecting() {
    endpoints_ = InterleaveFamilies(endpoints_);
    nextEndpoint_ = 0;
    bestError_ = kSocketNoError;
    state_ = State::kConnecting;
    connectDeadline_ = Clock::now() + std::chrono::milliseconds(gConnectTimeoutMs.load());
    return StartNextAttempt();
  }

  bool MoreEndpoints() const { return nextEndpoint_ < endpoints_.size(); }

  // Starts an attempt at the next address; an address that fails at once gives
  // way to the one after it. Fails the connection when nothing is left to try
  // and nothing is in flight.
  bool StartNextAttempt() {
    while (MoreEndpoints()) {
      const Endpoint& endpoint = endpoints_[nextEndpoint_++];
      int fd = ::socket(endpoint.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        NoteError(errno == EAFNOSUPPORT ? kSocketUnreachable : ConnectErrorCode(errno));
        continue;
      }
      int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len);
      // Even an immediate success is reported through writability, from the loop.
      if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {
        Attempt attempt;
        attempt.fd = fd;
        attempt.serial = ++serials_;
        attempts_.push_back(std::move(attempt));
        nextAttemptAt_ = Clock::now() + kConnectionAttemptDelay;
        Sync();
        return true;
      }
      NoteError(ConnectErrorCode(errno));
      ::close(fd);
    }
    if (!attempts_.empty()) {
      Sync();
      return true;
    }
    return Fail(bestError_ != kSocketNoError ? bestError_ : kSocketUnreachable);
  }

  void NoteError(int64_t code) {
    if (ErrorRank(code) > ErrorRank(bestError_) || bestError_ == kSocketNoError) bestError_ = code;
  }

  // An attempt became writable: it stands, or it failed.
  bool AttemptReady(uint64_t serial) {
    if (state_ != State::kConnecting) return true;
    auto it = std::find_if(attempts_.begin(), attempts_.end(),
                           [serial](const Attempt& a) { return a.serial == serial; });
    if (it == attempts_.end()) return true;
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(it->fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) {
      CloseAttempt(it);
      NoteError(ConnectErrorCode(err));
      // A failure frees its turn: the next address need not wait for the delay.
      return StartNextAttempt();
    }
    // The first connection that stands is the one; the others end now.
    fd_ = it->fd;
    it->fd = -1;
    fdSerial_ = ++serials_;
    CloseAttempts();
    state_ = State::kConnected;
    endpoints_.clear();
    if (tlsWanted_) {
      // Connected waits for the TLS session and its certificate check.
      const TLSOptions options = std::move(*tlsWanted_);
      tlsWanted_.reset();
      BeginTLS(options);
      return HandshakeStep();
    }
    if (!out_.Empty()) Flush();  // written while connecting
    return Notify([this] { sink_->TransportConnected(); });
  }

  // --- TLS

  void BeginTLS(const TLSOptions& options) {
    EndTLS();
    handshaking_ = true;
    handshakeDue_ = true;
    // The handshake has the connect's time-out of its own: a server that
    // stalls in the middle of it must not hold the connection for ever.
    handshakeDeadline_ = Clock::now() + std::chrono::milliseconds(gConnectTimeoutMs.load());
    // The module (and OpenSSL with it) loads here, on the first TLS
    // connection; without it HandshakeStep fails the connection.
    tls_ = internal::StartTLSSession(fd_, options);
  }

  void EndTLS() {
    tls_.reset();
    handshaking_ = false;
    handshakeDue_ = false;
    tlsWantWrite_ = false;
  }

  // One step of the handshake; Connected once it is done and the certificate
  // accepted, then the queued request goes out.
  bool HandshakeStep() {
    handshakeDue_ = false;
    if (!tls_) return Fail(kSocketTLSHandshakeFailed);
    int64_t failCode = kSocketTLSHandshakeFailed;
    switch (tls_->HandshakeStep(&failCode)) {
      case internal::TLSSession::Handshake::kDone:
        handshaking_ = false;
        tlsWantWrite_ = false;
        if (!out_.Empty()) Flush();
        Sync();
        return Notify([this] { sink_->TransportConnected(); });
      case internal::TLSSession::Handshake::kWantRead:
        tlsWantWrite_ = false;
        break;
      case internal::TLSSession::Handshake::kWantWrite:
        tlsWantWrite_ = true;
        break;
      case internal::TLSSession::Handshake::kFailed:
        return Fail(failCode);
    }
    Sync();
    return true;
  }

  bool Secured() const { return tls_ && !handshaking_; }

  // The whole connect ran out of time: every attempt still in flight ends.
  bool ConnectTimedOut() {
    CloseAttempts();
    NoteError(kSocketConnectTimedOut);
    return Fail(bestError_);
  }

  // --- an established connection

  bool ReadReady() {
    if (state_ != State::kConnected) return true;
    if (handshaking_) return HandshakeStep();
    const uint64_t generation = generation_;
    // The bytes land in the socket's own buffer, which keeps its memory
    // between readinesses: no copy, and no page faults on every readiness
    // of a fast download.
    char* const space = sink_->ReceiveSpace(kReadPerReadiness);
    size_t filled = 0;
    bool ended = false;
    int64_t endCode = kSocketLostConnection;
    if (tls_) {
      const internal::TLSSession::ReadResult read = tls_->Read(space, kReadPerReadiness);
      filled = read.bytes;
      tlsWantWrite_ = read.wantWrite;
      if (read.endCode != 0) {
        ended = true;
        endCode = read.endCode;
      }
    }
    while (!tls_ && filled < kReadPerReadiness) {
      ssize_t n = ::recv(fd_, space + filled, kReadChunk, 0);
      if (n > 0) {
        filled += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < kReadChunk) break;  // drained for now
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;  // the peer closed (0) or reset the connection
      break;
    }
    if (filled > 0) {
      if (!Notify([&] { sink_->TransportReceived(filled); })) return false;
      if (generation_ != generation) return true;
    }
    if (ended) return Fail(endCode);
    if (tls_ && !out_.Empty() && writeError_ == 0) Flush();  // a write that waited for a read
    return true;
  }

  // Sends what the connection takes now; raises nothing.
  void Flush() {
    if (out_.Empty() || handshaking_) return;
    while (tls_ && !out_.Empty()) {
      size_t n = 0;
      const internal::TLSSession::Write result = tls_->Send(out_.View(), &n);
      if (result == internal::TLSSession::Write::kWritten) {
        out_.Consume(n);
        sentUnreported_ += static_cast<int64_t>(n);
        continue;
      }
      if (result == internal::TLSSession::Write::kRetry) return;
      writeError_ = kSocketLostConnection;
      ClearOutput();
      return;
    }
    while (!tls_ && !out_.Empty()) {
      const std::string_view rest = out_.View();
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out_.Consume(static_cast<size_t>(n));
        sentUnreported_ += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      writeError_ =
          (errno == EPIPE || errno == ECONNRESET) ? kSocketLostConnection : kSocketWriteFailed;
      ClearOutput();
      return;
    }
    const int64_t sent = sentUnreported_;
    ClearOutput();  // gives a large buffer's memory back
    sentUnreported_ = sent;
    sentPending_ = true;
  }

  bool WriteReady() {
    if (state_ != State::kConnected) return true;
    if (handshaking_) return HandshakeStep();
    if (tlsWantWrite_) {
      const uint64_t generation = generation_;
      if (!ReadReady()) return false;
      if (generation_ != generation || state_ != State::kConnected) return true;
    }
    Flush();
    return Reports();
  }

  // SendComplete and a failed send, raised from the loop or Poll.
  bool Reports() {
    if (state_ != State::kConnected) return true;
    const uint64_t generation = generation_;
    if (writeError_ != 0) {
      // Whatever the peer sent before the end is still delivered first.
      const int64_t code = writeError_;
      if (!ReadReady()) return false;
      if (generation_ != generation || state_ != State::kConnected) return true;
      return Fail(code);
    }
    if (sentUnreported_ > 0) {
      const int64_t sent = sentUnreported_;
      sentUnreported_ = 0;
      const auto left = static_cast<int64_t>(out_.Size());
      if (!Notify([this, sent, left] { sink_->TransportSendProgress(sent, left); })) return false;
      if (generation_ != generation || state_ != State::kConnected) return true;
    }
    if (sentPending_) {
      sentPending_ = false;
      return Notify([this] { sink_->TransportSent(); });
    }
    return true;
  }

  bool Fail(int64_t code) {
    Shut();
    if (opening_) {
      state_ = State::kFailing;
      failCode_ = code;
      return true;
    }
    return Notify([this, code] { sink_->TransportFailed(code); });
  }

  // --- waiting

  bool HasDeferred() const {
    return state_ == State::kFailing || (state_ == State::kConnected &&
                                         (sentPending_ || sentUnreported_ > 0 || writeError_ != 0 ||
                                          handshakeDue_ || (Secured() && tls_->Pending())));
  }

  // The connection waits for writability: output queued (once TLS stands),
  // or the TLS layer has something of its own to send.
  bool WantsWrite() const { return (!out_.Empty() && !handshaking_) || tlsWantWrite_; }

  // Milliseconds until DueWork has something to do; -1 for nothing.
  int NextDueMs() const {
    if (HasDeferred()) return 0;
    int due = -1;
    if (state_ == State::kConnected && handshaking_)
      due = CeilMs(handshakeDeadline_ - Clock::now());
    if (state_ == State::kConnecting) {
      const Clock::time_point now = Clock::now();
      due = CeilMs(connectDeadline_ - now);
      if (MoreEndpoints()) due = std::min(due, CeilMs(nextAttemptAt_ - now));
    }
    if (state_ == State::kResolving && lookup_) {
      timeval tv{};
      if (ares_timeout(lookup_->channel, nullptr, &tv)) {
        int ms = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
        due = due < 0 ? ms : std::min(due, ms);
      }
    }
    return due;
  }

  // Work that is due without readiness: a failure found by Open, reports,
  // the lookup's time-outs, the next connection attempt, the connect's
  // deadline.
  bool DueWork() {
    if (state_ == State::kFailing) {
      const int64_t code = failCode_;
      Shut();
      return Notify([this, code] { sink_->TransportFailed(code); });
    }
    if (state_ == State::kResolving && lookup_) {
      ares_process_fd(lookup_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      if (!LookupProgress()) return false;
    }
    if (state_ == State::kConnecting) {
      const Clock::time_point now = Clock::now();
      if (now >= connectDeadline_) return ConnectTimedOut();
      if (MoreEndpoints() && now >= nextAttemptAt_ && !StartNextAttempt()) return false;
    }
    if (state_ == State::kConnected && handshaking_) {
      if (Clock::now() >= handshakeDeadline_) return Fail(kSocketConnectTimedOut);
      if (handshakeDue_) return HandshakeStep();
    }
    // Decrypted bytes the last read left for lack of room.
    if (Secured() && tls_->Pending()) {
      const uint64_t generation = generation_;
      if (!ReadReady()) return false;
      if (generation_ != generation) return true;
    }
    return Reports();
  }

  // The sockets the name lookup waits on, with what it waits for.
  std::vector<pollfd> LookupPollFds() const {
    std::vector<pollfd> fds;
    if (state_ != State::kResolving || !lookup_) return fds;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(lookup_->channel, socks, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({socks[i], events, 0});
    }
    return fds;
  }

  // Every descriptor this connection waits on, each with a tag that names what
  // it belongs to: the serial of the connection or of an attempt, or 0 for the
  // lookup. A descriptor closed while the results are handled may be reused
  // by a new one at once, so its number alone says nothing.
  void CollectPollFds(std::vector<pollfd>* fds, std::vector<uint64_t>* tags) const {
    fds->clear();
    tags->clear();
    if (fd_ >= 0 && state_ == State::kConnected) {
      short events = POLLIN;
      if (WantsWrite()) events |= POLLOUT;
      fds->push_back({fd_, events, 0});
      tags->push_back(fdSerial_);
    }
    for (const Attempt& attempt : attempts_) {
      fds->push_back({attempt.fd, POLLOUT, 0});
      tags->push_back(attempt.serial);
    }
    for (const pollfd& lookupFd : LookupPollFds()) {
      fds->push_back(lookupFd);
      tags->push_back(0);
    }
  }

  bool HandleReady(const std::vector<pollfd>& fds, const std::vector<uint64_t>& tags) {
    const uint64_t before = deliveries_;
    for (size_t i = 0; i < fds.size(); ++i) {
      const pollfd& p = fds[i];
      const uint64_t tag = tags[i];
      if (!p.revents) continue;
      // After an event the rest waits for the next poll: the handler may have
      // started something else altogether.
      if (deliveries_ != before) return true;
      if (tag == 0) {
        if (state_ != State::kResolving || !lookup_) continue;
        const bool in = p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL);
        ares_process_fd(lookup_->channel, in ? p.fd : ARES_SOCKET_BAD,
                        (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
        if (!LookupProgress()) return false;
      } else if (state_ == State::kConnecting) {
        if (!AttemptReady(tag)) return false;
      } else if (state_ == State::kConnected && tag == fdSerial_) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          if (!ReadReady()) return false;
        }
        if ((p.revents & POLLOUT) && tag == fdSerial_ && !WriteReady()) return false;
      }
    }
    return true;
  }

  // --- resources

  void CloseFd() {
    readNotifier_.reset();
    writeNotifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The notifier goes before its descriptor, also when this runs inside the
  // notifier's own callback (it is then deleted later, disabled).
  void CloseAttempt(std::vector<Attempt>::iterator it) {
    it->notifier.reset();
    if (it->fd >= 0) ::close(it->fd);
    attempts_.erase(it);
  }

  void CloseAttempts() {
    for (Attempt& attempt : attempts_) {
      attempt.notifier.reset();
      if (attempt.fd >= 0) ::close(attempt.fd);
    }
    attempts_.clear();
  }

  void ClearOutput() {
    out_.Clear();
    sentPending_ = false;
    sentUnreported_ = 0;
    writeError_ = 0;
  }

  void DropQtObjects() {
    readNotifier_.reset();
    writeNotifier_.reset();
    for (Attempt& attempt : attempts_) attempt.notifier.reset();
    aresNotifiers_.clear();
    timer_.reset();
  }

  // --- the event loop's view: notifiers and the timer follow the state

  void Sync() {
    if (!internal::QtLoopAvailable()) {
      DropQtObjects();
      return;
    }
    SyncConnectionNotifiers();
    SyncAttemptNotifiers();
    SyncAresNotifiers();
    const int due = NextDueMs();
    if (due < 0) {
      if (timer_) timer_->stop();
      return;
    }
    if (!timer_) {
      timer_.reset(new QTimer);
      timer_->setSingleShot(true);
      QObject::connect(timer_.get(), &QTimer::timeout,
                       [this] { FromLoop([this] { return DueWork(); }); });
    }
    timer_->start(due);
  }

  void SyncConnectionNotifiers() {
    if (fd_ < 0 || state_ != State::kConnected) return;
    if (notifierSerial_ != fdSerial_ || !readNotifier_) {
      readNotifier_.reset();
      writeNotifier_.reset();
      const uint64_t serial = fdSerial_;
      readNotifier_.reset(new QSocketNotifier(fd_, QSocketNotifier::Read));
      readNotifier_->setEnabled(false);
      writeNotifier_.reset(new QSocketNotifier(fd_, QSocketNotifier::Write));
      writeNotifier_->setEnabled(false);
      QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this, serial] {
        FromLoop([this, serial] { return serial != fdSerial_ || ReadReady(); });
      });
      QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this, serial] {
        FromLoop([this, serial] { return serial != fdSerial_ || WriteReady(); });
      });
      notifierSerial_ = serial;
    }
    const bool wantWrite = WantsWrite();
    if (!readNotifier_->isEnabled()) readNotifier_->setEnabled(true);
    if (writeNotifier_->isEnabled() != wantWrite) writeNotifier_->setEnabled(wantWrite);
  }

  // Each attempt in flight waits for writability: it stood or it failed.
  void SyncAttemptNotifiers() {
    for (Attempt& attempt : attempts_) {
      if (attempt.notifier) continue;
      const uint64_t serial = attempt.serial;
      attempt.notifier.reset(new QSocketNotifier(attempt.fd, QSocketNotifier::Write));
      QObject::connect(attempt.notifier.get(), &QSocketNotifier::activated, [this, serial] {
        FromLoop([this, serial] { return AttemptReady(serial); });
      });
    }
  }

  void SyncAresNotifiers() {
    std::map<int, short> wanted;
    for (const pollfd& lookupFd : LookupPollFds()) wanted[lookupFd.fd] |= lookupFd.events;
    for (auto it = aresNotifiers_.begin(); it != aresNotifiers_.end();) {
      if (!wanted.count(it->first))
        it = aresNotifiers_.erase(it);
      else
        ++it;
    }
    for (const auto& entry : wanted) {
      // Plain variables: clang 14 cannot capture structured bindings.
      const int fd = entry.first;
      const short events = entry.second;
      auto& pair = aresNotifiers_[fd];
      if (!pair.first) {
        pair.first.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
        pair.second.reset(new QSocketNotifier(fd, QSocketNotifier::Write));
        for (QSocketNotifier* n : {pair.first.get(), pair.second.get()}) {
          const bool write = n->type() == QSocketNotifier::Write;
          n->setEnabled(false);
          QObject::connect(n, &QSocketNotifier::activated, [this, fd, write] {
            FromLoop([this, fd, write] {
              if (state_ != State::kResolving || !lookup_) return true;
              ares_process_fd(lookup_->channel, write ? ARES_SOCKET_BAD : fd,
                              write ? fd : ARES_SOCKET_BAD);
              return LookupProgress();
            });
          });
        }
      }
      const bool wantRead = events & POLLIN;
      const bool wantWrite = events & POLLOUT;
      if (pair.first->isEnabled() != wantRead) pair.first->setEnabled(wantRead);
      if (pair.second->isEnabled() != wantWrite) pair.second->setEnabled(wantWrite);
    }
  }

  // Runs work for a notifier or the timer; exceptions from the socket's
  // handlers end in the unhandled-exception report.
  template <typename F>
  void FromLoop(F&& work) {
    const Liveness::Watch alive = alive_.Watcher();
    internal::RunQtCallback([&] { work(); });
    if (alive.Alive()) Sync();
  }

  Sink* sink_ = nullptr;
  std::string address_;
  int64_t port_ = 0;
  State state_ = State::kIdle;
  bool opening_ = false;     // inside Open: failures wait for the loop or Poll
  int64_t failCode_ = 0;     // the failure a kFailing connection reports
  uint64_t generation_ = 0;  // changes whenever a connection ends or starts
  uint64_t deliveries_ = 0;  // events raised so far, for Poll

  std::unique_ptr<Lookup> lookup_;
  std::vector<Endpoint> endpoints_;  // in the order they are tried
  size_t nextEndpoint_ = 0;
  int64_t bestError_ = kSocketNoError;  // the most telling failure so far
  std::vector<Attempt> attempts_;
  Clock::time_point nextAttemptAt_{};    // when the next address is tried as well
  Clock::time_point connectDeadline_{};  // when the whole connect fails

  int fd_ = -1;            // the connection that stands
  uint64_t serials_ = 0;   // the last serial handed out; 0 is never one
  uint64_t fdSerial_ = 0;  // tells a new descriptor from a reused number
  ByteQueue out_;          // unsent bytes
  bool sentPending_ = false;
  int64_t sentUnreported_ = 0;  // bytes sent since the last SendProgress
  int64_t writeError_ = 0;

  std::optional<TLSOptions> tlsWanted_;        // TLS for the connection once it stands
  std::unique_ptr<internal::TLSSession> tls_;  // set while the connection is TLS
  bool handshaking_ = false;
  bool handshakeDue_ = false;  // a handshake step is to run from the loop or Poll
  bool tlsWantWrite_ = false;  // the TLS layer waits for writability
  Clock::time_point handshakeDeadline_{};

  NotifierPtr readNotifier_;
  NotifierPtr writeNotifier_;
  uint64_t notifierSerial_ = 0;
  std::map<int, std::pair<NotifierPtr, NotifierPtr>> aresNotifiers_;
  TimerPtr timer_;

  Liveness alive_;
};

}  // namespace

std::unique_ptr<SocketTransport> MakeNetworkTransport() {
  return std::make_unique<NetworkTransport>();
}

void TCPSocket::SetResolverServers(std::string servers) {
  std::lock_guard<std::mutex> lock(gServersMutex);
  if (servers.empty())
    gResolverServers.reset();
  else
    gResolverServers = std::move(servers);
}

void TCPSocket::SetConnectTimeout(int milliseconds) {
  gConnectTimeoutMs = std::max(milliseconds, 1);
}

}  // namespace zelborfm
