// Every event of HTTPSocket may throw. The request must then go on exactly as
// it does when the handler returns (a Boolean event counting as false), and
// the exception must come out once: from the request call that raised the
// event, or in the unhandled-exception report for events the loop raised.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception_report.h"
#include "http/http_socket.h"
#include "http_test_util.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

enum class Event {
  kConnected,
  kHeadersReceived,
  kReceiveProgress,
  kPageReceived,
  kDownloadComplete,
  kAuthenticationRequired,
  kProxyAuthenticationRequired,
  kError,
};

// Wraps the handler of one event so that it throws once it has done its work,
// and counts the throws.
void MakeThrow(HTTPSocket& s, Event event, const std::string& what, int& throws) {
  using Headers = HTTPSocket::HeadersPtr;
  using File = HTTPSocket::FilePtr;
  const auto fail = [what, &throws] {
    ++throws;
    throw std::runtime_error(what);
  };
  switch (event) {
    case Event::kConnected:
      s.Connected = [inner = s.Connected, fail] { inner(), fail(); };
      break;
    case Event::kHeadersReceived:
      s.HeadersReceived = [inner = s.HeadersReceived, fail](const Headers& h, int64_t status) {
        inner(h, status), fail();
      };
      break;
    case Event::kReceiveProgress:
      s.ReceiveProgress = [inner = s.ReceiveProgress, fail](int64_t got, int64_t total,
                                                            const std::string& data) {
        inner(got, total, data), fail();
      };
      break;
    case Event::kPageReceived:
      s.PageReceived = [inner = s.PageReceived, fail](const std::string& url, int64_t status,
                                                      const Headers& h, const std::string& body) {
        inner(url, status, h, body), fail();
      };
      break;
    case Event::kDownloadComplete:
      s.DownloadComplete = [inner = s.DownloadComplete, fail](
                               const std::string& url, int64_t status, const Headers& h,
                               const File& f) { inner(url, status, h, f), fail(); };
      break;
    case Event::kAuthenticationRequired:
      s.AuthenticationRequired = [fail](const std::string&, const Headers&, std::string&,
                                        std::string&) -> bool { fail(), std::abort(); };
      break;
    case Event::kProxyAuthenticationRequired:
      s.ProxyAuthenticationRequired = [fail](const std::string&, const Headers&, std::string&,
                                             std::string&) -> bool { fail(), std::abort(); };
      break;
    case Event::kError:
      s.Error = [inner = s.Error, fail](int64_t code) { inner(code), fail(); };
      break;
  }
}

enum class Request { kAsyncToMemory, kAsyncToFile, kAsyncToFolder, kSyncToMemory };

struct Scenario {
  const char* name;
  Event thrower;
  Request request;
  std::vector<std::string> arrivals;  // none: the connection is refused
};

// Everything a user can see of a request and of the one after it.
struct Outcome {
  std::vector<std::string> events;
  int64_t errorCode = 0;
  int64_t status = 0;
  std::string body;  // the page, or the file's content
  std::string written;
  std::vector<std::string> nextEvents;
  std::string nextWritten;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{events";
  for (const auto& e : o.events) os << " [" << e << "]";
  os << ", code " << o.errorCode << ", status " << o.status << ", body '" << o.body
     << "', written '" << o.written << "', next";
  for (const auto& e : o.nextEvents) os << " [" << e << "]";
  return os << ", next written '" << o.nextWritten << "'}";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the scenario; `thrown` collects what came out of the request call and
// of the report, `throws` counts the handler's throws.
Outcome Play(const Scenario& sc, bool throwing, std::vector<std::string>& thrown, int& throws) {
  TempDir dir;
  FakeClock clock;
  ScriptedClient c(clock, 1);
  EventLog log(*c.client);
  const auto decline = [](const std::string&, const HTTPSocket::HeadersPtr&, std::string&,
                          std::string&) { return false; };
  c.client->AuthenticationRequired = decline;
  c.client->ProxyAuthenticationRequired = decline;
  if (throwing) MakeThrow(*c.client, sc.thrower, sc.name, throws);
  const UnhandledExceptionReporter previous = SetUnhandledExceptionReporter(
      [&](const std::string& description) { thrown.push_back(description); });

  if (sc.request == Request::kAsyncToFolder) {
    // refused before any connection
  } else if (sc.arrivals.empty()) {
    c.script->Refuse(kSocketConnectionRefused);
  } else {
    c.script->Accept();
    for (const auto& a : sc.arrivals) c.script->Arrive(a);
    c.script->Close();
  }
  const std::string path = sc.request == Request::kAsyncToFolder ? dir.Path() : dir.File("out");
  auto file = std::make_shared<FolderItem>(path);
  Outcome o;
  try {
    switch (sc.request) {
      case Request::kAsyncToMemory:
        c.client->Get("http://h/page");
        break;
      case Request::kAsyncToFile:
      case Request::kAsyncToFolder:
        c.client->Get("http://h/page", file);
        break;
      case Request::kSyncToMemory:
        c.client->Get("http://h/page", 10);
        break;
    }
  } catch (const std::runtime_error& e) {
    thrown.push_back(std::string("from the call: ") + e.what());
  }
  c.Run();
  o.events = log.lines;
  o.errorCode = c.client->ErrorCode();
  o.status = c.client->HTTPStatusCode();
  if (sc.request == Request::kAsyncToMemory) o.body = log.pageBody;
  if (sc.request == Request::kAsyncToFile) o.body = ReadFile(path);
  // A call that throws returns nothing; what it would have returned is there.
  if (sc.request == Request::kSyncToMemory)
    o.body = std::to_string(c.client->BytesReceived()) + " bytes received";
  if (!c.script->Connections().empty()) o.written = c.Written(0);

  // The same object serves the next request as usual.
  log.lines.clear();
  const size_t before = c.script->Connections().size();
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnext");
  c.client->Get("http://h/next");
  c.Run();
  o.nextEvents = log.lines;
  if (c.script->Connections().size() > before) o.nextWritten = c.Written(before);
  SetUnhandledExceptionReporter(previous);
  return o;
}

TEST(ThrowingHandlers, TheRequestGoesOnAsWithoutTheThrowAndTheExceptionComesOutOnce) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
  const std::vector<Scenario> scenarios = {
      // The request must still be written after the handler.
      {"Connected", Event::kConnected, Request::kAsyncToMemory, {ok + "hello"}},
      // The blank line and the body length must be taken before the event.
      {"HeadersReceived", Event::kHeadersReceived, Request::kAsyncToMemory, {ok + "hel", "lo"}},
      {"HeadersReceived to a file", Event::kHeadersReceived, Request::kAsyncToFile, {ok, "hello"}},
      // The completion check follows the event.
      {"ReceiveProgress", Event::kReceiveProgress, Request::kAsyncToMemory, {ok + "hello"}},
      {"ReceiveProgress without length",
       Event::kReceiveProgress,
       Request::kAsyncToMemory,
       {"HTTP/1.0 200 OK\r\n\r\nab", "cd"}},
      {"PageReceived", Event::kPageReceived, Request::kAsyncToMemory, {ok + "hello"}},
      {"DownloadComplete", Event::kDownloadComplete, Request::kAsyncToFile, {ok + "hello"}},
      // A throwing answer counts as no answer: the challenge is the page.
      {"AuthenticationRequired",
       Event::kAuthenticationRequired,
       Request::kAsyncToMemory,
       {"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 2\r\n\r\nno"}},
      {"AuthenticationRequired in a synchronous call",
       Event::kAuthenticationRequired,
       Request::kSyncToMemory,
       {"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 2\r\n\r\nno"}},
      {"ProxyAuthenticationRequired in a synchronous call",
       Event::kProxyAuthenticationRequired,
       Request::kSyncToMemory,
       {"HTTP/1.0 407 No\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\nproxy"}},
      {"Error of a refused connection", Event::kError, Request::kAsyncToMemory, {}},
      {"Error of a refused file, inside the call", Event::kError, Request::kAsyncToFolder, {}},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    std::vector<std::string> none;
    int throws = 0;
    const Outcome expected = Play(sc, false, none, throws);
    EXPECT_TRUE(none.empty());
    std::vector<std::string> thrown;
    const Outcome actual = Play(sc, true, thrown, throws);
    EXPECT_EQ(actual, expected);
    // Each throw comes out once, one step at a time.
    ASSERT_GE(throws, 1);
    ASSERT_EQ(thrown.size(), static_cast<size_t>(throws));
    const bool fromCall =
        sc.request == Request::kSyncToMemory || sc.request == Request::kAsyncToFolder;
    for (const std::string& t : thrown) {
      EXPECT_NE(t.find(sc.name), std::string::npos) << t;
      EXPECT_EQ(t.starts_with("from the call: "), fromCall) << t;
    }
  }
}

}  // namespace
}  // namespace zelborfm::testing
