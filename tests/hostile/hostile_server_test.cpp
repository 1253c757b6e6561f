// HTTPSocket against hostile and broken servers on real loopback sockets.
// Each request ends in a clear error code or a completed page, quickly, and
// leaves no descriptor behind; memory stays bounded whatever the server sends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "base/ticks.h"
#include "hostile_server.h"
#include "http/http_socket.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Peer = HostileServer::Peer;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// What a client may hold beyond what the test itself keeps: the 256 KiB
// header limit, the socket's read chunks, a file buffer, bookkeeping.
constexpr int64_t kSlack = 4 * MiB;

// Tests of time-outs run the client's clock 30 times fast: a server that
// sends a byte every second of it sends one every 33 ms.
constexpr int64_t kSpeed = 30;

const std::string kOpenHeaders =
    "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Whether this process holds a descriptor of the file.
bool FileIsOpen(const std::string& path) {
  std::error_code error;
  const auto target = std::filesystem::canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == target) return true;
  }
  return false;
}

// Ticks that run `speed` times faster than real time, so a server that
// trickles a byte every second of the client's clock takes milliseconds.
class FastClock {
 public:
  explicit FastClock(int64_t speed) : start_(Clock::now()), speed_(speed) {
    SetTicksSource([this] { return Now(); });
  }
  ~FastClock() { SetTicksSource(nullptr); }
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;

  int64_t Now() const {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    return us * speed_ * kTicksPerSecond / 1'000'000;
  }
  double Seconds() const { return static_cast<double>(Now()) / kTicksPerSecond; }
  // Real time for a span of the client's clock.
  std::chrono::milliseconds Real(std::chrono::milliseconds clientTime) const {
    return clientTime / speed_;
  }

 private:
  Clock::time_point start_;
  int64_t speed_;
};

// Descriptors before the test's server and client exist, compared once both are gone.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptorsBefore_ = OpenDescriptors(); }
  void TearDown() override {
    // Every server and client lives inside the test body.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore_) << "a descriptor was left open";
  }

 private:
  int descriptorsBefore_ = 0;
};

// Endless header lines: a block that never reaches its blank line.
void EndlessHeaderLines(Peer& peer) {
  peer.ReadRequest();
  if (!peer.Send("HTTP/1.0 200 OK\r\n")) return;
  const std::string filler(100, 'a');
  for (int64_t n = 0; peer.BytesSent() < 64 * MiB; ++n)
    if (!peer.Send("X-Filler-" + std::to_string(n) + ": " + filler + "\r\n")) return;
}

TEST_F(HostileTest, HeaderBlockThatNeverEndsStopsAt256KiB) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronous" : "asynchronous");
    HostileServer server(EndlessHeaderLines);
    const int64_t heapBefore = HeapInUse();
    const auto start = Clock::now();
    HTTPSocket s;
    int64_t errorEvent = 0;
    int pages = 0;
    if (sync) {
      EXPECT_EQ(s.Get(server.URL(), 30), "");
    } else {
      s.Error = [&](int64_t code) { errorEvent = code; };
      s.PageReceived = [&](auto&&...) { ++pages; };
      s.Get(server.URL());
      EXPECT_TRUE(PollUntil(s, [&] { return errorEvent != 0; }));
      EXPECT_EQ(errorEvent, kHTTPHeaderBlockTooLarge);
      EXPECT_EQ(pages, 0);
    }
    EXPECT_EQ(s.ErrorCode(), kHTTPHeaderBlockTooLarge);
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.PageHeaders(), nullptr);
    EXPECT_LT(SecondsSince(start), 10.0);
    // The client hung up: the server's endless send failed long before its cap.
    ASSERT_TRUE(server.WaitServed(1, 10s));
    EXPECT_TRUE(server.ClientWentAway());
    EXPECT_LT(server.PeakHeapWhileSending() - heapBefore, kSlack);
  }
}

TEST_F(HostileTest, OneHeaderLineOfSeveralMegabytes) {
  const std::string response =
      "HTTP/1.0 200 OK\r\nX-Huge: " + std::string(8 * MiB, 'x') + "\r\n\r\nbody";
  HostileServer server([&](Peer& peer) {
    peer.ReadRequest();
    peer.Send(response);
  });
  const int64_t heapBefore = HeapInUse();
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL(), 30), "");
  EXPECT_EQ(s.ErrorCode(), kHTTPHeaderBlockTooLarge);
  ASSERT_TRUE(server.WaitServed(1, 10s));
  EXPECT_TRUE(server.ClientWentAway());
  EXPECT_LT(server.PeakHeapWhileSending() - heapBefore, kSlack);
}

// A body that never ends, in 64 KiB pieces, until the client hangs up (or a
// cap far beyond any limit a test sets).
void EndlessBody(Peer& peer, int64_t cap) {
  peer.ReadRequest();
  if (!peer.Send(kOpenHeaders)) return;
  const std::string piece(64 * KiB, 'b');
  while (peer.BytesSent() < cap)
    if (!peer.Send(piece)) return;
}

TEST_F(HostileTest, EndlessBodyIntoMemoryEndsAtTheCallersLimit) {
  HostileServer server([](Peer& peer) { EndlessBody(peer, 1024 * MiB); });
  const int64_t heapBefore = HeapInUse();
  HTTPSocket s;
  s.MaximumBodySize = 8 * MiB;
  const std::string body = s.Get(server.URL(), 30);
  EXPECT_EQ(s.ErrorCode(), kHTTPBodyTooLarge);
  EXPECT_EQ(static_cast<int64_t>(body.size()), 8 * MiB);
  ASSERT_TRUE(server.WaitServed(1, 10s));
  EXPECT_TRUE(server.ClientWentAway());
  // The body's buffer grows by doubling, so it may hold up to twice the
  // limit, and briefly its old buffer besides.
  EXPECT_LT(server.PeakHeapWhileSending() - heapBefore, 3 * 8 * MiB + kSlack);
}

TEST_F(HostileTest, EndlessBodyIntoMemoryAsynchronouslyEndsAtTheLimit) {
  HostileServer server([](Peer& peer) { EndlessBody(peer, 1024 * MiB); });
  const int64_t heapBefore = HeapInUse();
  HTTPSocket s;
  s.MaximumBodySize = 4 * MiB;
  int64_t errorEvent = 0;
  int pages = 0;
  int64_t received = 0;
  s.Error = [&](int64_t code) { errorEvent = code; };
  s.PageReceived = [&](auto&&...) { ++pages; };
  s.ReceiveProgress = [&](int64_t bytes, int64_t, const std::string&) { received = bytes; };
  s.Get(server.URL());
  EXPECT_TRUE(PollUntil(s, [&] { return errorEvent != 0; }));
  EXPECT_EQ(errorEvent, kHTTPBodyTooLarge);
  EXPECT_EQ(pages, 0);
  EXPECT_LE(received, 4 * MiB);
  ASSERT_TRUE(server.WaitServed(1, 10s));
  EXPECT_LT(server.PeakHeapWhileSending() - heapBefore, 3 * 4 * MiB + kSlack);
}

TEST_F(HostileTest, EndlessBodyIntoAFileEndsAtTheCallersLimit) {
  TempDir dir;
  HostileServer server([](Peer& peer) { EndlessBody(peer, 1024 * MiB); });
  const int64_t heapBefore = HeapInUse();
  HTTPSocket s;
  s.MaximumBodySize = 16 * MiB;
  auto file = std::make_shared<FolderItem>(dir.File("endless"));
  EXPECT_FALSE(s.Get(server.URL(), file, 30));
  EXPECT_EQ(s.ErrorCode(), kHTTPBodyTooLarge);
  ASSERT_TRUE(server.WaitServed(1, 10s));
  EXPECT_TRUE(server.ClientWentAway());
  s.Close();
  // Nothing beyond the limit was written.
  EXPECT_LE(FileSize(file->NativePath()), 16 * MiB);
  // Into a file, the body never gathers in memory.
  EXPECT_LT(server.PeakHeapWhileSending() - heapBefore, kSlack);
}

// However a download ends, the file is complete as far as the body was kept
// and closed when the call returns, not only once the object goes away.
TEST_F(HostileTest, FailedDownloadLeavesItsFileClosedAndWritten) {
  FastClock clock(kSpeed);
  struct Case {
    const char* what;
    HostileServer::Handler serve;
    int64_t limit;
    int64_t code;
    int64_t fileSize;
  };
  const std::string body(1 * MiB, 'f');
  const Case cases[] = {
      {"body past the limit", [&](Peer& p) { p.ReadRequest(), p.Send(kOpenHeaders + body); },
       512 * KiB, kHTTPBodyTooLarge, 512 * KiB},
      {"time-out in the body",
       [&](Peer& p) { p.ReadRequest(), p.Send(kOpenHeaders + body), p.Pause(60s); }, 0,
       kHTTPTimedOut, 1 * MiB},
      // No answer came, so the file was never created.
      {"endless header block", EndlessHeaderLines, 0, kHTTPHeaderBlockTooLarge, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HostileServer server(c.serve);
    HTTPSocket s;
    s.MaximumBodySize = c.limit;
    auto file = std::make_shared<FolderItem>(dir.File("download"));
    EXPECT_FALSE(s.Get(server.URL(), file, 30));
    EXPECT_EQ(s.ErrorCode(), c.code);
    EXPECT_EQ(FileSize(file->NativePath()), c.fileSize);
    EXPECT_FALSE(FileIsOpen(file->NativePath())) << "the download file is still open";
  }
}

TEST_F(HostileTest, LongBodyIntoAFileWithoutLimitStaysOutOfMemory) {
  TempDir dir;
  constexpr int64_t kSize = 48 * MiB;
  HostileServer server([](Peer& peer) { EndlessBody(peer, kSize); });
  const int64_t heapBefore = HeapInUse();
  HTTPSocket s;
  auto file = std::make_shared<FolderItem>(dir.File("long"));
  EXPECT_TRUE(s.Get(server.URL(), file, 30));
  EXPECT_EQ(s.ErrorCode(), kHTTPNoError);
  EXPECT_EQ(FileSize(file->NativePath()), kSize);
  EXPECT_LT(server.PeakHeapWhileSending() - heapBefore, kSlack);
}

TEST_F(HostileTest, TricklingHeaderBlockEndsByTheInactivityTimeOut) {
  FastClock clock(kSpeed);
  HostileServer server([&](Peer& peer) {
    peer.ReadRequest();
    if (!peer.Send("HTTP/1.0 200 OK\r\nX-Slow: ")) return;
    while (peer.Pause(clock.Real(1000ms)) && peer.Send("z")) {
    }
  });
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL(), 30), "");
  EXPECT_EQ(s.ErrorCode(), kHTTPTimedOut);
  // Header bytes are no progress: the 30 seconds ran from the connection,
  // however many bytes trickled in meanwhile.
  EXPECT_GE(clock.Seconds(), 30.0);
  EXPECT_LT(clock.Seconds(), 60.0);
  EXPECT_FALSE(s.IsConnected());
}

TEST_F(HostileTest, TricklingBodyKeepsTheRequestAliveUntilTheTotalLimit) {
  FastClock clock(kSpeed);
  HostileServer server([&](Peer& peer) {
    peer.ReadRequest();
    if (!peer.Send(kOpenHeaders)) return;
    while (peer.Pause(clock.Real(1000ms)) && peer.Send("z")) {
    }
  });
  HTTPSocket s;
  s.MaximumWaitSeconds = 60;
  const std::string body = s.Get(server.URL(), 30);
  // Body bytes are progress, so only the caller's limit on the whole wait ends it.
  EXPECT_EQ(s.ErrorCode(), kHTTPTimedOut);
  EXPECT_GE(clock.Seconds(), 60.0);
  EXPECT_LT(clock.Seconds(), 75.0);
  EXPECT_GE(body.size(), 20u);
}

TEST_F(HostileTest, TricklingBodyThatEndsIsAPage) {
  FastClock clock(kSpeed);
  HostileServer server([&](Peer& peer) {
    peer.ReadRequest();
    if (!peer.Send(kOpenHeaders)) return;
    for (int i = 0; i < 45; ++i)
      if (!peer.Pause(clock.Real(1000ms)) || !peer.Send("z")) return;
  });
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL(), 30), std::string(45, 'z'));
  EXPECT_EQ(s.ErrorCode(), kHTTPNoError);
}

TEST_F(HostileTest, ResetInTheMiddleOfTheBody) {
  std::string sent;
  for (int i = 0; sent.size() < 256 * KiB; ++i) sent += std::to_string(i) + ",";
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronous" : "asynchronous");
    HostileServer server([&](Peer& peer) {
      peer.ReadRequest();
      peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n" + sent);
      peer.Pause(50ms);
      peer.Reset();
    });
    HTTPSocket s;
    std::string body;
    int pages = 0;
    int errors = 0;
    if (sync) {
      body = s.Get(server.URL(), 30);
    } else {
      s.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                           const std::string& b) {
        body = b;
        ++pages;
      };
      s.Error = [&](int64_t) { ++errors; };
      s.Get(server.URL());
      EXPECT_TRUE(PollUntil(s, [&] { return pages + errors > 0; }));
      s.Poll(10);
      EXPECT_EQ(pages, 1);
      EXPECT_EQ(errors, 0);
    }
    // The page the server cut short is received as far as it came.
    EXPECT_EQ(s.ErrorCode(), kHTTPNoError);
    EXPECT_EQ(s.HTTPStatusCode(), 200);
    EXPECT_LE(body.size(), sent.size());
    EXPECT_EQ(body, sent.substr(0, body.size()));
    ASSERT_TRUE(s.PageHeaders());
    EXPECT_EQ(s.PageHeaders()->Value("Content-Length"), "1048576");
  }
}

TEST_F(HostileTest, CloseOrResetBeforeAnyByte) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    HostileServer server([&](Peer& peer) {
      if (reset) peer.Reset();
    });
    HTTPSocket s;
    const auto start = Clock::now();
    EXPECT_EQ(s.Get(server.URL(), 30), "");
    EXPECT_LT(SecondsSince(start), 10.0);
    // No answer is never a success: an empty reply, or the connection's own
    // failure when the reset came first.
    EXPECT_TRUE(s.ErrorCode() == kHTTPEmptyReply || s.ErrorCode() >= 100) << s.ErrorCode();
    EXPECT_EQ(s.HTTPStatusCode(), 0);
    EXPECT_FALSE(s.IsConnected());
  }
}

TEST_F(HostileTest, ServerThatNeverReadsALargePost) {
  FastClock clock(kSpeed);
  const std::string content(32 * MiB, 'p');
  // Asynchronously: starting the request returns at once, and so does every poll.
  {
    HostileServer server([](Peer& peer) { peer.Pause(60s); });
    HTTPSocket s;
    s.SetRequestContent(content, "application/octet-stream");
    auto start = Clock::now();
    s.Post(server.URL());
    EXPECT_LT(SecondsSince(start), 2.0);
    start = Clock::now();
    for (int i = 0; i < 20; ++i) s.Poll(10);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_GT(s.BytesLeftToSend(), 0);
  }
  // Synchronously: the wait ends by its time-out.
  HostileServer server([](Peer& peer) { peer.Pause(60s); });
  HTTPSocket s;
  s.SetRequestContent(content, "application/octet-stream");
  const auto start = Clock::now();
  const double clientStart = clock.Seconds();
  EXPECT_EQ(s.Post(server.URL(), 30), "");
  EXPECT_EQ(s.ErrorCode(), kHTTPTimedOut);
  EXPECT_GE(clock.Seconds() - clientStart, 30.0);
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_FALSE(s.IsConnected());
}

// ---------------------------------------------------------------------------
// Long runs

constexpr int kRequests = 10000;

void SmallPage(Peer& peer) {
  if (!peer.ReadRequest().empty()) peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

struct RunFigures {
  int failures = 0;
  int descriptorsAfterWarmUp = 0;
  int descriptorsAtEnd = 0;
  int64_t heapAfterWarmUp = 0;
  int64_t heapAtEnd = 0;
  int64_t residentAfterWarmUpKiB = 0;
  int64_t residentAtEndKiB = 0;
  int64_t peakResidentKiB = 0;
  double seconds = 0;
};

// The server runs in this process: its descriptors are counted once it has
// closed every connection so far, which it may do after the client is done.
template <typename Request>
RunFigures ManyRequests(HostileServer& server, Request request) {
  RunFigures f;
  ResetPeakResident();
  const auto start = Clock::now();
  for (int i = 1; i <= kRequests; ++i) {
    if (!request()) ++f.failures;
    if (i == kRequests / 10) {
      EXPECT_TRUE(server.WaitServed(i, 10s));
      f.descriptorsAfterWarmUp = OpenDescriptors();
      f.heapAfterWarmUp = HeapInUse();
      f.residentAfterWarmUpKiB = ResidentKiB();
    }
  }
  f.seconds = SecondsSince(start);
  EXPECT_TRUE(server.WaitServed(kRequests, 10s));
  f.descriptorsAtEnd = OpenDescriptors();
  f.heapAtEnd = HeapInUse();
  f.residentAtEndKiB = ResidentKiB();
  f.peakResidentKiB = PeakResidentKiB();
  return f;
}

void Report(const char* what, const RunFigures& f) {
  std::cout << what << ": " << kRequests << " requests in " << f.seconds << " s, descriptors "
            << f.descriptorsAfterWarmUp << " -> " << f.descriptorsAtEnd << ", heap "
            << f.heapAfterWarmUp << " -> " << f.heapAtEnd << " bytes, RSS "
            << f.residentAfterWarmUpKiB << " -> " << f.residentAtEndKiB << " KiB (peak "
            << f.peakResidentKiB << " KiB)\n";
  ::testing::Test::RecordProperty(std::string(what) + "_seconds", std::to_string(f.seconds));
  ::testing::Test::RecordProperty(std::string(what) + "_peak_rss_kib",
                                  std::to_string(f.peakResidentKiB));
}

void ExpectEveryRequestServedWithoutGrowth(const char* what, const RunFigures& f,
                                           const HostileServer& server) {
  Report(what, f);
  EXPECT_EQ(f.failures, 0);
  EXPECT_EQ(server.Accepted(), kRequests);
  EXPECT_EQ(f.descriptorsAtEnd, f.descriptorsAfterWarmUp);
  // Nothing gathers per request (a little room for the allocator's own noise).
  EXPECT_LT(f.heapAtEnd - f.heapAfterWarmUp, 64 * KiB);
  if (!kAddressSanitizer) {
    EXPECT_LT(f.residentAtEndKiB - f.residentAfterWarmUpKiB, 1024);
  }
}

TEST_F(HostileTest, TenThousandRequestsOnOneSocket) {
  HostileServer server(SmallPage);
  HTTPSocket s;
  const std::string url = server.URL("/small");
  const RunFigures f =
      ManyRequests(server, [&] { return s.Get(url, 10) == "ok" && s.ErrorCode() == 0; });
  ExpectEveryRequestServedWithoutGrowth("one_socket", f, server);
}

TEST_F(HostileTest, TenThousandRequestsOnFreshSockets) {
  HostileServer server(SmallPage);
  const std::string url = server.URL("/small");
  const RunFigures f = ManyRequests(server, [&] {
    HTTPSocket s;
    return s.Get(url, 10) == "ok" && s.ErrorCode() == 0;
  });
  ExpectEveryRequestServedWithoutGrowth("fresh_sockets", f, server);
}

}  // namespace
}  // namespace zelborfm::testing
