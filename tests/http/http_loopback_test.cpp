// HTTPSocket over real loopback sockets against a scripted server, without an
// application object: everything runs from the client's own Poll.
#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "http/http_socket.h"
#include "support/child_process.h"
#include "support/dns_server.h"
#include "support/poll_until.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;

// Content-Length 5 lets the client end the response on its own, which is why scripts sending this
// end with Hold instead of Close.
const std::string kOK5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Reads the file as raw bytes, so the body comparison is exact for any content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Loopback, SyncGetWithPiecesAndDelays) {
  // The blank line's CR and LF are split across two sends and the body across two more, 30 ms
  // apart, so the parser must join the pieces; with no length declared, Close ends the body.
  ScriptedServer server({ServerScript()
                             .ReadRequest()
                             .Send("HTTP/1.0 200 OK\r\n")
                             .Delay(30ms)
                             .Send("Content-Type: text/plain\r\n\r")
                             .Delay(30ms)
                             .Send("\nfirst ")
                             .Delay(30ms)
                             .Send("second")
                             .Close()});
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL("/version"), 10), "first second");
  EXPECT_EQ(s.ErrorCode(), 0);
  EXPECT_EQ(s.HTTPStatusCode(), 200);
  ASSERT_TRUE(s.PageHeaders());
  EXPECT_EQ(s.PageHeaders()->Value("content-type"), "text/plain");
  ASSERT_TRUE(server.WaitDone(0, 5s));
  // The exact bytes of the GET: an HTTP/1.0 request line, fixed Accept headers, and a Host with
  // the loopback address and the server's port.
  EXPECT_EQ(server.Received()[0],
            "GET /version HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) + "\r\n\r\n");
}

TEST(Loopback, AsyncEventsInOrder) {
  // Hold keeps the connection open, so the page can only complete because the client stops at the
  // declared length.
  ScriptedServer server({ServerScript().ReadRequest().Send(kOK5).Hold()});
  HTTPSocket s;
  std::vector<std::string> events;
  s.Connected = [&] { events.push_back("Connected"); };
  s.HeadersReceived = [&](const HTTPSocket::HeadersPtr&, int64_t st) {
    events.push_back("Headers " + std::to_string(st));
  };
  s.ReceiveProgress = [&](int64_t got, int64_t total, const std::string&) {
    events.push_back("Progress " + std::to_string(got) + "/" + std::to_string(total));
  };
  s.PageReceived = [&](const std::string&, int64_t st, const HTTPSocket::HeadersPtr&,
                       const std::string& body) {
    events.push_back("Page " + std::to_string(st) + " " + body);
  };
  s.Error = [&](int64_t code) { events.push_back("Error " + std::to_string(code)); };
  s.Get(server.URL());
  // No application object exists here, so PollUntil drives the socket's own Poll until the four
  // events are in.
  ASSERT_TRUE(PollUntil(s, [&] { return events.size() >= 4; }));
  EXPECT_EQ(events, (std::vector<std::string>{"Connected", "Headers 200", "Progress 5/5",
                                              "Page 200 hello"}));
  // The client closed at the declared length; the server sees it.
  ASSERT_TRUE(server.WaitDone(0, 5s));
  EXPECT_TRUE(server.ClientClosed(0));
}

TEST(Loopback, RefusedConnection) {
  // Nothing listens on this loopback port, so the connect fails; the synchronous form is tried
  // first, then the asynchronous one on the same object.
  const int port = UnusedLoopbackPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  HTTPSocket s;
  EXPECT_EQ(s.Get(url, 10), "");
  EXPECT_EQ(s.ErrorCode(), kSocketConnectionRefused);

  std::vector<int64_t> errors;
  int others = 0;
  s.Error = [&](int64_t code) { errors.push_back(code); };
  s.Connected = [&] { ++others; };
  s.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                       const std::string&) { ++others; };
  s.Get(url);
  ASSERT_TRUE(PollUntil(s, [&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<int64_t>{kSocketConnectionRefused});
  // A refused connection raises only Error: neither Connected nor PageReceived runs.
  EXPECT_EQ(others, 0);
}

TEST(Loopback, AddressesTheSocketCannotUseEndTheCall) {
  struct Case {
    std::string url;
    int64_t code;
  };
  // Port 70000 is above the 16-bit range and -5 is negative, both giving kSocketInvalidPort; a URL
  // with no host part gives kSocketInvalidAddress.
  for (const auto& c : {Case{"http://127.0.0.1:70000/", kSocketInvalidPort},
                        Case{"http://127.0.0.1:-5/", kSocketInvalidPort},
                        Case{"/no/authority", kSocketInvalidAddress}}) {
    HTTPSocket s;
    EXPECT_EQ(s.Get(c.url, 0), "") << c.url;
    EXPECT_EQ(s.ErrorCode(), c.code) << c.url;
  }
}

TEST(Loopback, NamesThroughTheResolver) {
  TestDnsServer dns;
  dns.AddA("station.test", "127.0.0.1");
  // The local DNS server knows only station.test, so the unknown name fails with
  // kSocketNameNotResolved and the known one reaches the scripted server by its port.
  TCPSocket::SetResolverServers(dns.Servers());
  ScriptedServer server({ServerScript().ReadRequest().Send(kOK5).Hold()});
  HTTPSocket s;
  EXPECT_EQ(s.Get("http://no-such-host.test/version", 10), "");
  EXPECT_EQ(s.ErrorCode(), kSocketNameNotResolved);
  EXPECT_EQ(s.Get("http://station.test:" + std::to_string(server.Port()) + "/", 10), "hello");
  EXPECT_EQ(s.ErrorCode(), 0);
  TCPSocket::SetResolverServers("");
}

TEST(Loopback, LineBreakingRequestNeverReachesTheServer) {
  ScriptedServer server({ServerScript().ReadRequest().Send(kOK5).Hold()});
  HTTPSocket s;
  // A header value holding CR LF would add a line to the request, so the synchronous Get ends with
  // kHTTPUnsafeRequest.
  s.SetRequestHeader("X-Evil", "a\r\nInjected: yes");
  EXPECT_EQ(s.Get(server.URL(), 10), "");
  EXPECT_EQ(s.ErrorCode(), kHTTPUnsafeRequest);

  std::vector<int64_t> errors;
  s.Error = [&](int64_t code) { errors.push_back(code); };
  s.SetRequestHeader("X-Evil", "");
  // A method string holding a line break is refused inside SendRequest itself: the error is
  // already logged when the call returns, and five polls later the server has accepted no
  // connection.
  s.SendRequest("GET / HTTP/1.0\r\nX:", server.URL());
  EXPECT_EQ(errors, std::vector<int64_t>{kHTTPUnsafeRequest});
  for (int i = 0; i < 5; ++i) s.Poll();
  EXPECT_EQ(server.Accepted(), 0);

  // The same object still works for a sound request.
  EXPECT_EQ(s.Get(server.URL(), 10), "hello");
}

TEST(Loopback, HeaderBlockBeyondTheLimitClosesTheConnection) {
  // Lines of 211 bytes until the block reaches 400 KiB, beyond the client's header limit as the
  // expected error shows; it is sent in one piece and the connection is held.
  std::string flood = "HTTP/1.0 200 OK\r\n";
  while (flood.size() < 400 * 1024) flood += "X-Flood: " + std::string(200, 'x') + "\r\n";
  ScriptedServer server({ServerScript().ReadRequest().Send(flood).Hold()});
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL(), 10), "");
  EXPECT_EQ(s.ErrorCode(), kHTTPHeaderBlockTooLarge);
  // After the error the client keeps no buffered bytes and closes its socket, which the server
  // sees.
  EXPECT_LE(s.BytesAvailable(), 0);
  ASSERT_TRUE(server.WaitDone(0, 5s));
  EXPECT_TRUE(server.ClientClosed(0));
}

TEST(Loopback, ResetAfterPartOfTheBody) {
  // The server declares 100 bytes, sends 10, then resets; those 10 bytes come back as the page
  // with error code 0.
  ScriptedServer server({ServerScript()
                             .ReadRequest()
                             .Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
                             .Delay(100ms)
                             .Reset()});
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL(), 10), "0123456789");
  EXPECT_EQ(s.ErrorCode(), 0);
}

TEST(Loopback, CloseWithoutAByte) {
  // The server closes without sending a byte: there is no status line, so the status is 0 and the
  // error is kHTTPEmptyReply.
  ScriptedServer server({ServerScript().ReadRequest().Close()});
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL(), 10), "");
  EXPECT_EQ(s.ErrorCode(), kHTTPEmptyReply);
  EXPECT_EQ(s.HTTPStatusCode(), 0);
}

TEST(Loopback, SilentServerTimesOutWithoutSpinning) {
  ScriptedServer server({ServerScript().ReadRequest().Hold()});
  HTTPSocket s;
  // CPU time is measured around a one-second timeout; the wall time must be at least the timeout
  // and under five seconds.
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Get(server.URL(), 1), "");
  const auto waited = std::chrono::steady_clock::now() - start;
  const double cpu = CpuSeconds() - cpuBefore;
  EXPECT_EQ(s.ErrorCode(), kHTTPTimedOut);
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 5s);
  // A wait that polled without blocking would burn about a second here.
  EXPECT_LT(cpu, 0.1) << "CPU seconds used by a one-second wait";
  ASSERT_TRUE(server.WaitDone(0, 5s));
  EXPECT_TRUE(server.ClientClosed(0));
}

TEST(Loopback, DownloadToAFile) {
  std::string body;
  // At least 3 MiB of numbered lines, sent as one third and then two thirds with a 20 ms pause, so
  // the file is written over several arrivals.
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += "line " + std::to_string(i) + "\n";
  ScriptedServer server(
      {ServerScript()
           .ReadRequest()
           .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
           .Send(body.substr(0, body.size() / 3))
           .Delay(20ms)
           .Send(body.substr(body.size() / 3))
           .Hold()});
  TempDir dir;
  HTTPSocket s;
  // With a FolderItem target, Get returns a bool and writes the body to that path instead of
  // returning it.
  EXPECT_TRUE(s.Get(server.URL("/big"), std::make_shared<FolderItem>(dir.File("big")), 10));
  EXPECT_EQ(ReadFile(dir.File("big")), body);
}

TEST(Loopback, PostAFormAndReadItBack) {
  ScriptedServer server({ServerScript().ReadRequest().Send(kOK5).Hold()});
  HTTPSocket s;
  Dictionary form;
  // The space becomes + and the & and = are percent-encoded: 14 bytes for name=Zelbor+FM, 1 for &,
  // 11 for q=a%26b%3Dc, which makes the 26 of Content-length.
  form.SetValue("name", "Zelbor FM");
  form.SetValue("q", "a&b=c");
  s.SetFormData(form);
  EXPECT_EQ(s.Post(server.URL("/form"), 10), "hello");
  ASSERT_TRUE(server.WaitDone(0, 5s));
  const std::string got = server.Received()[0];
  EXPECT_TRUE(got.starts_with("POST /form HTTP/1.0\r\n")) << got;
  // ends_with requires the two content headers, spelled in this case, to be the last ones, with
  // the encoded form right after the blank line.
  EXPECT_TRUE(
      got.ends_with("Content-type: application/x-www-form-urlencoded\r\n"
                    "Content-length: 26\r\n\r\nname=Zelbor+FM&q=a%26b%3Dc"))
      << got;
}

TEST(Loopback, ManyRequestsLeaveNoDescriptorsBehind) {
  // The server closes after each answer, so every Get opens a new connection: one before the
  // count, then 30 rounds of two make 61 accepts, the last at index 60.
  ScriptedServer server({ServerScript().ReadRequest().Send(kOK5).Close()});
  HTTPSocket s;
  ASSERT_EQ(s.Get(server.URL(), 10), "hello");
  // The server's side of a connection is counted too: let it finish first.
  ASSERT_TRUE(server.WaitDone(0, 5s));
  const int before = OpenDescriptors();
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(s.Get(server.URL(), 10), "hello") << i;
    HTTPSocket fresh;
    ASSERT_EQ(fresh.Get(server.URL(), 10), "hello") << i;
  }
  ASSERT_TRUE(server.WaitDone(60, 5s));
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(server.Accepted(), 61);
}

}  // namespace
}  // namespace zelborfm::testing

namespace zelborfm::testing {
namespace {

TEST(Loopback, ALargeRequestBodyReportsItsProgressAsItGoesOut) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server({ServerScript().ReadRequest().Send(ok).Close()});
  HTTPSocket s;
  // 16 << 20 bytes is 16 MiB; the handler sums the bytes sent in each event and checks that the
  // bytes left never grow.
  s.SetRequestContent(std::string(16 << 20, 'p'), "application/octet-stream");
  int64_t sent = 0;
  int events = 0;
  int64_t lastLeft = -1;
  bool leftOnlyShrinks = true;
  s.SendProgress = [&](int64_t bytesSent, int64_t bytesLeft) {
    sent += bytesSent;
    ++events;
    if (lastLeft >= 0 && bytesLeft > lastLeft) leftOnlyShrinks = false;
    lastLeft = bytesLeft;
  };
  bool done = false;
  s.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                       const std::string& body) { done = body == "ok"; };
  s.Post(server.URL("/up"));
  ASSERT_TRUE(PollUntil(s, [&] { return done; }));
  ASSERT_EQ(server.Received().size(), 1u);
  // Every byte of the request is counted once, as it drains to nothing.
  EXPECT_EQ(sent, static_cast<int64_t>(server.Received()[0].size()));
  EXPECT_GE(events, 2) << "16 MiB do not go out in one piece";
  EXPECT_EQ(lastLeft, 0);
  EXPECT_TRUE(leftOnlyShrinks);

  // A synchronous call raises no such event.
  ScriptedServer again({ServerScript().ReadRequest().Send(ok).Close()});
  events = 0;
  // The handlers stay installed for the synchronous Post; events staying 0 shows SendProgress is
  // not raised on this path.
  EXPECT_EQ(s.Post(again.URL("/up"), 30), "ok");
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace zelborfm::testing
