// HTTPSocket's whole reception path: whatever a server sends, in whatever
// pieces, through the scripted transport, in asynchronous and synchronous
// mode, in memory and into a file, with 401/407 challenges answered.
//
// Input: a flags byte, an answers byte, a limits byte, eight bytes that seed
// the split points, then what the server sends on each connection, the
// connections separated by kNextConnection.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "fuzz_input.h"
#include "fuzz_transport.h"
#include "http/http_socket.h"

using zelborfm::FolderItem;
using zelborfm::HTTPSocket;
using zelborfm::ScriptedTransport;
using zelborfm::fuzz::ConnectionsTransport;
using zelborfm::fuzz::FuzzInput;
using zelborfm::fuzz::SplitMix;

namespace {

constexpr std::string_view kNextConnection("\0NEXT\0", 6);
constexpr int64_t kTimeoutSeconds = 10;
constexpr int64_t kMaxRequests = 4;

enum Flags : uint8_t {
  kSync = 1 << 0,
  kMethodShift = 1,  // two bits: GET, HEAD, POST, PUT
  kToFile = 1 << 3,
  kProxy = 1 << 4,
  kReset = 1 << 5,   // a connection's script ends with a reset, not a close
  kSilent = 1 << 6,  // ... or with silence (the sync wait's time-out ends it)
  kRequestFromHandler = 1 << 7,
};

std::vector<std::string_view> Segments(std::string_view rest) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = rest.find(kNextConnection);
    out.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) return out;
    rest.remove_prefix(at + kNextConnection.size());
  }
}

bool KnownErrorCode(int64_t code) {
  return code == zelborfm::kHTTPNoError || code == zelborfm::kHTTPDownloadFileRefused ||
         code == zelborfm::kHTTPTimedOut || code == zelborfm::kHTTPUnsafeRequest ||
         code == zelborfm::kHTTPHeaderBlockTooLarge || code == zelborfm::kHTTPBodyTooLarge ||
         code == zelborfm::kHTTPEmptyReply || code == zelborfm::kHTTPMalformedChunkedBody ||
         code == zelborfm::kHTTPIncompleteBody || code >= 100;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t answers = in.Byte();
  const uint8_t limits = in.Byte();
  const uint64_t seed = in.U64();
  const std::vector<std::string_view> segments = Segments(in.Rest());

  const bool sync = flags & kSync;
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  const std::string method = kMethods[(flags >> kMethodShift) & 3];
  const size_t maxChunk = size_t{1} << (answers >> 4);  // 1 .. 32768 bytes an arrival

  // Connection n plays segment n in pieces, then ends as the flags say;
  // beyond the segments, connection attempts are never answered.
  SplitMix random(seed);
  auto build = [&](ScriptedTransport& script, size_t connection) {
    if (connection >= segments.size()) return;
    script.Accept();
    std::string_view bytes = segments[connection];
    while (!bytes.empty()) {
      const uint64_t r = random.Next();
      const size_t n = std::min<size_t>(bytes.size(), 1 + (r >> 8) % maxChunk);
      script.Arrive(std::string(bytes.substr(0, n)));
      bytes.remove_prefix(n);
      if ((r & 15) == 0) script.Idle(1 + static_cast<int>((r >> 4) & 3));
    }
    if (flags & kSilent) return;
    if (flags & kReset)
      script.Reset();
    else
      script.Close();
  };

  auto owned = std::make_unique<ConnectionsTransport>(build, 1);
  ConnectionsTransport* transport = owned.get();
  HTTPSocket client(std::move(owned));
  client.SetNonceSource([] { return std::string("0a4f113b"); });
  // Limits byte: low four bits a body limit of 2^(n+3) bytes (0: none), the
  // next two a limit on the whole synchronous wait.
  const int64_t maxBody = (limits & 15) ? int64_t{1} << ((limits & 15) + 3) : 0;
  client.MaximumBodySize = maxBody;
  client.MaximumWaitSeconds = (limits >> 4) & 3;
  if (flags & kProxy) {
    client.HTTPProxyAddress = "proxy.test";
    client.HTTPProxyPort = 3128;
  }
  if (method == "POST" || method == "PUT")
    client.SetRequestContent("field=value&x=1", "application/x-www-form-urlencoded");

  // Challenges are answered with credentials a bounded number of times.
  int serverAnswers = answers & 3;
  int proxyAnswers = (answers >> 2) & 3;
  int challenges = 0;
  int yes = 0;  // answers with credentials
  client.AuthenticationRequired = [&](const std::string&, const HTTPSocket::HeadersPtr& headers,
                                      std::string& user, std::string& password) {
    FUZZ_CHECK(headers != nullptr);
    ++challenges;
    if (serverAnswers <= 0) return false;
    --serverAnswers;
    ++yes;
    user = "Mufasa";
    password = "Circle Of Life";
    return true;
  };
  client.ProxyAuthenticationRequired = [&](const std::string&,
                                           const HTTPSocket::HeadersPtr& headers, std::string& user,
                                           std::string& password) {
    FUZZ_CHECK(headers != nullptr);
    ++challenges;
    if (proxyAnswers <= 0) return false;
    --proxyAnswers;
    ++yes;
    user = "proxyuser";
    password = "proxy:pass";
    return true;
  };

  const std::string url = "http://example.test:8080/path/page?q=1";
  auto file = (flags & kToFile) ? std::make_shared<FolderItem>("/dev/null") : nullptr;

  int requests = 0;
  int ends = 0;  // pages, downloads and errors of asynchronous requests
  int pages = 0;
  std::string lastBody;
  int64_t lastStatus = 0;
  HTTPSocket::HeadersPtr lastHeaders;

  if (sync) {
    // A synchronous call raises no event but the two authentication events.
    client.Connected = [] { FUZZ_FAIL("Connected during a synchronous call"); };
    client.HeadersReceived = [](const HTTPSocket::HeadersPtr&, int64_t) {
      FUZZ_FAIL("HeadersReceived during a synchronous call");
    };
    client.ReceiveProgress = [](int64_t, int64_t, const std::string&) {
      FUZZ_FAIL("ReceiveProgress during a synchronous call");
    };
    client.PageReceived = [](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                             const std::string&) {
      FUZZ_FAIL("PageReceived during a synchronous call");
    };
    client.DownloadComplete = [](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                                 const HTTPSocket::FilePtr&) {
      FUZZ_FAIL("DownloadComplete during a synchronous call");
    };
    client.Error = [](int64_t) { FUZZ_FAIL("Error during a synchronous call"); };
    if (method == "HEAD" && !file) {
      (void)client.GetHeaders(url, kTimeoutSeconds);
    } else if (file) {
      const bool ok = client.SendRequest(method, url, file, kTimeoutSeconds);
      FUZZ_CHECK(ok == (client.ErrorCode() == zelborfm::kHTTPNoError));
    } else {
      const std::string body = client.SendRequest(method, url, kTimeoutSeconds);
      if (method == "HEAD") FUZZ_CHECK(body.empty());
    }
    FUZZ_CHECK(KnownErrorCode(client.ErrorCode()));
  } else {
    auto start = [&] {
      ++requests;
      if (file)
        client.SendRequest(method, url, file);
      else
        client.SendRequest(method, url);
    };
    client.HeadersReceived = [&](const HTTPSocket::HeadersPtr& headers, int64_t status) {
      FUZZ_CHECK(headers != nullptr);
      FUZZ_CHECK(status == client.HTTPStatusCode());
    };
    client.ReceiveProgress = [&](int64_t received, int64_t, const std::string& newData) {
      FUZZ_CHECK(received >= static_cast<int64_t>(newData.size()));
    };
    client.Error = [&](int64_t code) {
      ++ends;
      FUZZ_CHECK(code != zelborfm::kHTTPNoError && KnownErrorCode(code));
    };
    auto finished = [&](const std::string& pageURL, int64_t status,
                        const HTTPSocket::HeadersPtr& headers) {
      ++ends;
      ++pages;
      FUZZ_CHECK(pageURL == url);
      lastStatus = status;
      lastHeaders = headers;
      if ((flags & kRequestFromHandler) && requests < kMaxRequests) start();
    };
    client.PageReceived = [&](const std::string& pageURL, int64_t status,
                              const HTTPSocket::HeadersPtr& headers, const std::string& body) {
      lastBody = body;
      if (method == "HEAD") FUZZ_CHECK(body.empty());
      finished(pageURL, status, headers);
    };
    client.DownloadComplete = [&](const std::string& pageURL, int64_t status,
                                  const HTTPSocket::HeadersPtr& headers,
                                  const HTTPSocket::FilePtr& done) {
      FUZZ_CHECK(done == file);
      finished(pageURL, status, headers);
    };

    start();
    // Every step of every script gets its poll, and a few more.
    const int64_t limit = 8 * static_cast<int64_t>(size + 16);
    int quiet = 0;
    while (transport->Polls() < limit && quiet < 8) {
      const size_t before = transport->StepsLeft();
      client.Poll(0);
      quiet = (before == 0 && transport->StepsLeft() == 0) ? quiet + 1 : 0;
    }
    // A request ends once at most; answered challenges repeat it, they do not
    // end it.
    FUZZ_CHECK(ends <= requests);
    FUZZ_CHECK(KnownErrorCode(client.ErrorCode()));
    if (maxBody > 0) FUZZ_CHECK(static_cast<int64_t>(lastBody.size()) <= maxBody);
    if (pages > 0 && requests == 1 && !lastBody.empty()) {
      // The body is bytes the last connection carried, in their order (a
      // chunked one without its framing, so never longer).
      const size_t last = transport->ConnectionCount() - 1;
      FUZZ_CHECK(last < segments.size());
      const bool chunked = lastHeaders && lastHeaders->HasHeader("transfer-encoding");
      if (chunked)
        FUZZ_CHECK(lastBody.size() < segments[last].size());
      else
        FUZZ_CHECK(segments[last].find(lastBody) != std::string_view::npos);
      if (!chunked && lastHeaders && lastHeaders->HasHeader("content-length")) {
        const int64_t declared = zelborfm::ValInt(lastHeaders->Value("content-length"));
        if (declared > 0) FUZZ_CHECK(static_cast<int64_t>(lastBody.size()) <= declared);
      }
    }
  }

  // Whatever the server said, every request went out as whole lines, the
  // method first, and a connection was asked for only by a request.
  // A stale nonce is retried once a side per request without asking.
  FUZZ_CHECK(transport->ConnectionCount() <= static_cast<size_t>(3 + challenges) * kMaxRequests);
  int withCredentials = 0;
  for (size_t n = 0; n < transport->ConnectionCount(); ++n) {
    const std::string& written = transport->Connection(n).written;
    FUZZ_CHECK(zelborfm::fuzz::RequestHeadIsClean(written));
    if (written.empty()) continue;
    FUZZ_CHECK(written.rfind(method + " ", 0) == 0);
    const std::string head = written.substr(0, written.find("\r\n\r\n"));
    const bool server = head.find("\r\nAuthorization: ") != std::string::npos;
    const bool proxy = head.find("\r\nProxy-Authorization: ") != std::string::npos;
    // Credentials only go out after a handler gave them, once per answer (and
    // once more for a stale nonce).
    FUZZ_CHECK(n > 0 || (!server && !proxy));
    if (server || proxy) ++withCredentials;
    // A Digest answer covers the request-target the request line carries.
    constexpr std::string_view kVersion = " HTTP/1.0";
    const std::string line = head.substr(0, head.find("\r\n"));
    FUZZ_CHECK(line.ends_with(kVersion));
    const std::string target =
        line.substr(method.size() + 1, line.size() - method.size() - 1 - kVersion.size());
    for (const char* name : {"\r\nAuthorization: Digest ", "\r\nProxy-Authorization: Digest "}) {
      const size_t at = head.find(name);
      if (at == std::string::npos) continue;
      const size_t end = head.find("\r\n", at + 2);
      const zelborfm::Dictionary fields = zelborfm::ParseAuthenticationParams(
          std::string_view(head).substr(at, end - at).substr(std::string_view(name).size()));
      FUZZ_CHECK(fields.Lookup("uri", "<none>") == target);
    }
  }
  FUZZ_CHECK(withCredentials <= yes + 2 * std::max(requests, 1));
  return 0;
}
