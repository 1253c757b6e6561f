#pragma once
// A loopback server whose every connection is served by test code, so a test
// can misbehave in ways a script cannot: send forever, trickle, never read,
// reset. It serves one connection at a time on a thread of its own and can be
// stopped at any moment, also in the middle of an endless send.
//
// Plus the probes the hostile-server tests measure the client with: open
// descriptors, live heap and resident memory of this process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zelborfm::testing {

class HostileServer {
 public:
  // One accepted connection, as the handler sees it.
  class Peer {
   public:
    // Sends everything; false when the client has gone or the server stops.
    bool Send(std::string_view bytes);
    // Reads up to and including the blank line of a request; empty when the
    // client went away or the server stops first.
    std::string ReadRequest();
    // Waits; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds wait);
    // Reads and drops until the client closes or the server stops.
    void DrainUntilClosed();
    // Ends the connection with a reset (RST) instead of an orderly close.
    void Reset();
    int64_t BytesSent() const { return sent_; }

   private:
    friend class HostileServer;
    Peer(int fd, HostileServer& server) : fd_(fd), server_(server) {}
    int fd_;
    HostileServer& server_;
    int64_t sent_ = 0;
  };
  using Handler = std::function<void(Peer&)>;

  explicit HostileServer(Handler handler);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int Port() const { return port_; }
  std::string URL(const std::string& path = "/") const;

  int Accepted() const { return accepted_.load(); }
  // Waits until the handler of connection n has returned and its socket is closed.
  bool WaitServed(int n, std::chrono::milliseconds limit);
  // Whether a Send of a handler failed because the client had gone.
  bool ClientWentAway() const { return clientGone_.load(); }
  // The largest live heap of the process seen while handlers sent, in bytes.
  int64_t PeakHeapWhileSending() const { return peakHeap_.load(); }

 private:
  void Run();
  bool WaitFor(int fd, short events, int timeoutMs);  // false when stopping
  void SampleHeap();

  Handler handler_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<bool> clientGone_{false};
  std::atomic<int64_t> peakHeap_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int served_ = 0;
  std::thread thread_;
};

// Whether AddressSanitizer runs: its quarantine keeps freed memory resident,
// so resident sizes say little there (the live heap still does).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Bytes of heap in use: the sanitizer's count in sanitizer builds, glibc's
// otherwise. Freed memory does not count, so this shows what is held.
int64_t HeapInUse();
// Resident set size and its peak (VmRSS, VmHWM) in KiB; ResetPeakResident
// starts a new peak from the current size.
int64_t ResidentKiB();
int64_t PeakResidentKiB();
void ResetPeakResident();

}  // namespace zelborfm::testing
