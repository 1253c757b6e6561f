#include "http/http_socket.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/exception_report.h"
#include "base/exceptions.h"
#include "base/strings.h"
#include "base/ticks.h"
#include "http/url.h"
#include "net/event_loop.h"

namespace zelborfm {

namespace {

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
  return r;
}

// Where the authority of a URL starts and ends ("scheme://AUTHORITY/path").
std::pair<size_t, size_t> AuthorityOf(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const size_t slash = url.find('/', start);
  return {start, slash == std::string_view::npos ? url.size() : slash};
}

// The URL without "user:password@" in its authority: what may be sent.
std::string WithoutCredentials(const std::string& url) {
  const auto [start, end] = AuthorityOf(url);
  const size_t at = std::string_view(url).substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return url;
  return url.substr(0, start) + url.substr(start + at + 1);
}

// The scheme before "://", lower-case; empty for a URL without one.
std::string SchemeOf(std::string_view url) {
  const size_t end = url.find("://");
  if (end == std::string_view::npos) return {};
  std::string scheme(url.substr(0, end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// CR, LF or NUL would let a caller's text end a line of the request early.
bool BreaksLine(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

HTTPSocket::HTTPSocket() : HTTPSocket(nullptr) {}

HTTPSocket::HTTPSocket(std::unique_ptr<SocketTransport> transport)
    : TCPSocket(std::move(transport)) {
  ResetVariables();
  InitializeRequestHeaders();
  defaultPort_ = 80;
}

HTTPSocket::~HTTPSocket() { KillDownloadStream(); }

// ---------------------------------------------------------------------------
// User code

template <typename F>
void HTTPSocket::RaiseEvent(F&& handler) {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    if (stepDepth_ > 0 && !thrown_)
      thrown_ = std::current_exception();
    else
      ReportUnhandledException(std::current_exception());
  }
}

// Runs one step of the client: a request call, or an event of the socket.
// Handlers' exceptions wait until the outermost step is done; a request call
// then rethrows the first to its caller, and a socket event, which the event
// loop raised, reports it (it must not unwind through the transport).
template <typename F>
auto HTTPSocket::RunStep(Thrown thrown, F&& work) {
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  };
  const auto finish = [this, thrown] {
    if (stepDepth_ > 0 || !thrown_) return;
    std::exception_ptr e = std::exchange(thrown_, nullptr);
    if (thrown == Thrown::kReport)
      ReportUnhandledException(e);
    else
      std::rethrow_exception(e);
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    {
      Depth depth(stepDepth_);
      work();
    }
    finish();
  } else {
    auto result = [&] {
      Depth depth(stepDepth_);
      return work();
    }();
    finish();
    return result;
  }
}

// ---------------------------------------------------------------------------
// Request content and headers

void HTTPSocket::InitializeRequestHeaders() {
  requestHeaders = std::make_shared<InternetHeaders>();
  requestHeaders->SetHeader("Accept", "*/*");
  requestHeaders->SetHeader("Accept-Language", "en");
}

void HTTPSocket::ClearRequestHeaders() {
  Deref(requestHeaders, "requestHeaders").DeleteAllHeaders();
}

void HTTPSocket::SetRequestHeader(const std::string& name, const std::string& value) {
  if (!requestHeaders) InitializeRequestHeaders();
  if (value.empty())
    requestHeaders->Delete(name);
  else
    requestHeaders->SetHeader(name, value);
}

// The client's own lines go through SetRequestHeader, which a subclass may
// override. Whatever it did, the name then goes out once at most: a second
// Content-length or Authorization would let a server or proxy read another
// request than this one.
void HTTPSocket::SetOwnHeader(const std::string& name, const std::string& value) {
  SetRequestHeader(name, value);
  if (!requestHeaders) InitializeRequestHeaders();
  if (requestHeaders->HasHeader(name)) {
    requestHeaders->SetSingleHeader(name, requestHeaders->Value(name));
  } else {
    requestHeaders->SetSingleHeader(name, "");
    requestHeaders->Delete(name);
  }
}

void HTTPSocket::SetRequestContent(const std::string& content, const std::string& contentType) {
  postContent_ = content;
  postContentType_ = contentType;
}

// The deprecation is for callers; defining it (and its vtable slot) is fine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void HTTPSocket::SetPostContent(const std::string& content, const std::string& contentType) {
  SetRequestContent(content, contentType);
}
#pragma GCC diagnostic pop

void HTTPSocket::SetFormData(const Dictionary* form) {
  if (!form) {
    postContent_.clear();
    postContentType_.clear();
    return;
  }
  postContent_ = EncodeFormData(form);
  postContentType_ = "application/x-www-form-urlencoded";
}

std::string HTTPSocket::EncodeFormData(const Dictionary* form) {
  const Dictionary& map = Deref(form, "form");
  std::string result;
  for (int64_t i = 0; i < map.Count(); ++i) {
    const std::string& key = map.Key(i);
    result += '&';
    result += EncodeURLString(key);
    result += '=';
    result += EncodeURLString(map.Value(key));
  }
  return result.empty() ? result : result.substr(1);
}

std::string HTTPSocket::EncodeURLString(std::string_view text) {
  // One pass gives the same text as replacing the escape set character by
  // character: "%" comes first, and no escape brings in a character that a
  // later one would replace.
  static constexpr std::string_view kEscaped = "%&=,/\\][{}`~-_()*^$#!+;<>\r\n";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kEscaped.find(c) != std::string_view::npos) {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else if (c == ' ') {
      out += '+';
    } else {
      out += c;
    }
  }
  return out;
}

std::string HTTPSocket::EncodeHex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

HTTPSocket::HeadersPtr HTTPSocket::PageHeaders() const {
  if (pageHeaders_ && pageHeaders_->Count() > 0) return pageHeaders_;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Requests

void HTTPSocket::Get(const std::string& url) { SendRequest("GET", url); }
void HTTPSocket::Get(const std::string& url, const FilePtr& file) { SendRequest("GET", url, file); }
bool HTTPSocket::Get(const std::string& url, const FilePtr& file, int64_t timeoutSeconds) {
  return SyncToFile("GET", url, file, timeoutSeconds);
}
std::string HTTPSocket::Get(const std::string& url, int64_t timeoutSeconds) {
  return SyncBody("GET", url, timeoutSeconds);
}

void HTTPSocket::Post(const std::string& url) { SendRequest("POST", url); }
void HTTPSocket::Post(const std::string& url, const FilePtr& file) {
  SendRequest("POST", url, file);
}
bool HTTPSocket::Post(const std::string& url, const FilePtr& file, int64_t timeoutSeconds) {
  return SyncToFile("POST", url, file, timeoutSeconds);
}
std::string HTTPSocket::Post(const std::string& url, int64_t timeoutSeconds) {
  return SyncBody("POST", url, timeoutSeconds);
}

void HTTPSocket::GetHeaders(const std::string& url) { SendRequest("HEAD", url); }

HTTPSocket::HeadersPtr HTTPSocket::GetHeaders(const std::string& url, int64_t timeoutSeconds) {
  return RunStep(Thrown::kRethrow, [&]() -> HeadersPtr {
    synchronous_ = true;
    timeoutSeconds_ = timeoutSeconds;
    if (!StartRequest(url, "HEAD", nullptr)) return nullptr;
    WaitForPage();
    // Headers left from an earlier request are not this request's answer.
    return requestConnected_ ? pageHeaders_ : nullptr;
  });
}

void HTTPSocket::SendRequest(const std::string& method, const std::string& url) {
  SendRequest(method, url, FilePtr());
}

void HTTPSocket::SendRequest(const std::string& method, const std::string& url,
                             const FilePtr& file) {
  RunStep(Thrown::kRethrow, [&] {
    synchronous_ = false;
    StartRequest(url, method, file);
  });
}

bool HTTPSocket::SendRequest(const std::string& method, const std::string& url, const FilePtr& file,
                             int64_t timeoutSeconds) {
  return SyncToFile(method, url, file, timeoutSeconds);
}

std::string HTTPSocket::SendRequest(const std::string& method, const std::string& url,
                                    int64_t timeoutSeconds) {
  return SyncBody(method, url, timeoutSeconds);
}

std::string HTTPSocket::SyncBody(const std::string& method, const std::string& url,
                                 int64_t timeoutSeconds) {
  return RunStep(Thrown::kRethrow, [&]() -> std::string {
    synchronous_ = true;
    timeoutSeconds_ = timeoutSeconds;
    if (!StartRequest(url, method, nullptr)) return {};
    WaitForPage();
    // A request that failed before its connection stood has no body, whatever
    // an earlier request left in the buffer.
    std::string body;
    if (requestConnected_ && !TakePage(body)) SetError(kHTTPBodyTooLarge);
    return body;
  });
}

bool HTTPSocket::SyncToFile(const std::string& method, const std::string& url, const FilePtr& file,
                            int64_t timeoutSeconds) {
  return RunStep(Thrown::kRethrow, [&] {
    synchronous_ = true;
    timeoutSeconds_ = timeoutSeconds;
    // A refused file (or request) ends the call at once: there is nothing to wait for.
    if (StartRequest(url, method, file)) WaitForPage();
    return errorCode_ == kHTTPNoError;
  });
}

// Ends whatever the previous request still has going, so none of its events
// or data reach the next one.
void HTTPSocket::AbandonConnection() {
  Close();
  Purge();
  ++generation_;
  connectionValid_ = false;
  requestConnected_ = false;
  connectionEnded_ = false;
  arrivedWhileBusy_ = false;
  responseStarted_ = false;
  parser_.Reset();
}

// A request of the caller's, as opposed to the repetition that answers a
// challenge: the answers it may give without asking start afresh.
bool HTTPSocket::StartRequest(const std::string& url, const std::string& method,
                              const FilePtr& file) {
  usedURLCredentials_ = false;
  retriedStale_[0] = retriedStale_[1] = false;
  return DoConnect(url, method, file);
}

bool HTTPSocket::DoConnect(const std::string& url, const std::string& method, FilePtr file) {
  errorCode_ = kHTTPNoError;
  AbandonConnection();
  // A scheme the client does not speak is refused before a byte goes out:
  // sending an https (or any other) request in clear text would give away
  // what it carries, credentials included.
  const std::string scheme = SchemeOf(url);
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    KillDownloadStream();
    SetError(kHTTPUnsupportedScheme);
    return false;
  }
  secure_ = scheme == "https";
  defaultPort_ = secure_ ? 443 : 80;
  ParseURL(url);
  processingURL_ = url;
  TLS.reset();
  tunnel_ = Tunnel::kNone;
  if (secure_) {
    TLSOptions options;
    options.hostName = Address;
    options.caFile = CAFile;
    options.caFolder = CAFolder;
    options.insecure = Insecure;
    TLS = std::move(options);
    tunnelTarget_ = Address + ":" + std::to_string(Port);
  }
  // Through a proxy, an http request names the whole URL; an https one goes
  // through a tunnel to the server and names the path only.
  const std::string target = HTTPProxyAddress.empty() || secure_ ? path_ : WithoutCredentials(url);
  if (RequestIsUnsafe(method, target)) {
    KillDownloadStream();
    SetError(kHTTPUnsafeRequest);
    return false;
  }
  if (!SetDownloadFile(file)) return false;
  if (!HTTPProxyAddress.empty()) {
    Address = HTTPProxyAddress;
    Port = HTTPProxyPort;
    if (Port == 0) Port = 80;
    portSetByClient_ = Port;
    if (secure_) {
      // The proxy is spoken to in clear text; TLS starts inside the tunnel.
      tunnel_ = Tunnel::kSendConnect;
      if (TLS) {
        const TLSOptions options = *TLS;
        TLS.reset();
        tunnelOptions_ = options;
      }
    }
  }
  httpAction_ = method;
  // Completion of the previous page must not end this request's wait.
  pageComplete_ = false;
  Connect();
  return true;
}

void HTTPSocket::ParseURL(const std::string& url) {
  const auto [start, end] = AuthorityOf(url);
  std::string_view authority = std::string_view(url).substr(start, end - start);
  path_ = end == url.size() ? std::string("/") : url.substr(end);
  // "user:password@" answers the server's first challenge; it is never sent
  // as it stands, neither in Host nor in the request line.
  urlCredentials_.reset();
  if (auto info = TakeUserInfo(authority))
    urlCredentials_.emplace(std::move(info->user), std::move(info->password));
  server_ = std::string(authority);

  std::string_view server = server_;
  std::string_view host = NthField(server, ":", 1);
  std::string_view portText = NthField(server, ":", 2);
  // A bracketed IPv6 literal keeps its colons; the port follows the bracket.
  if (server.starts_with('[')) {
    if (size_t close = server.find(']'); close != std::string_view::npos) {
      host = server.substr(0, close + 1);
      std::string_view after = server.substr(close + 1);
      portText = after.starts_with(':') ? NthField(after.substr(1), ":", 1) : std::string_view();
    }
  }
  const int64_t port = ValInt(portText);
  // A URL without a port means the default one; only a port the caller set
  // on the socket itself stays (the one of an earlier request or of a proxy
  // would send this request elsewhere).
  if (port != 0)
    Port = port;
  else if (Port == 0 || Port == portSetByClient_)
    Port = defaultPort_;
  portSetByClient_ = Port;
  Address = std::string(host);
}

bool HTTPSocket::IsHead() const { return EqualsIgnoreCase(httpAction_, "HEAD"); }

bool HTTPSocket::RequestIsUnsafe(const std::string& method, const std::string& target) const {
  if (BreaksLine(method) || BreaksLine(target) || BreaksLine(server_)) return true;
  if (BreaksLine(authenticationKey_) || BreaksLine(proxyAuthenticationKey_)) return true;
  if (!EqualsIgnoreCase(method, "HEAD") && !Trim(postContentType_).empty() &&
      BreaksLine(postContentType_))
    return true;
  if (requestHeaders) {
    for (int64_t i = 0; i < requestHeaders->Count(); ++i)
      if (BreaksLine(requestHeaders->Name(i)) || BreaksLine(requestHeaders->Value(i))) return true;
  }
  return false;
}

void HTTPSocket::SendRequestText(const std::string& method) {
  if (!requestHeaders) InitializeRequestHeaders();
  // The lines the client writes itself go out once each, whatever a caller
  // set under the same name: a second Host or Content-length would let a
  // server or proxy read another request than this one.
  requestHeaders->SetSingleHeader("Host", server_);
  if (!authenticationKey_.empty()) SetOwnHeader("Authorization", authenticationKey_);
  if (!proxyAuthenticationKey_.empty())
    SetOwnHeader("Proxy-Authorization", proxyAuthenticationKey_);
  if (EqualsIgnoreCase(method, "HEAD")) {
    postContent_.clear();
    postContentType_.clear();
  }
  if (!Trim(postContentType_).empty()) SetOwnHeader("Content-type", postContentType_);
  if (!postContent_.empty()) SetOwnHeader("Content-length", std::to_string(postContent_.size()));
  if (!HTTPProxyAddress.empty() && !secure_) path_ = WithoutCredentials(processingURL_);

  // Checked again here: a Connected handler may have changed the headers.
  const bool unsafe = RequestIsUnsafe(method, path_);
  std::string text = method;
  text += ' ';
  text += path_;
  text += " HTTP/1.0";
  text += kCRLF;
  text += Deref(requestHeaders, "requestHeaders").FormatHTTPHeaders();

  // Credentials go out with this one request only.
  sentServerCredentials_ = !authenticationKey_.empty();
  // Inside a tunnel the proxy's credentials went with its CONNECT.
  if (tunnel_ == Tunnel::kNone) sentProxyCredentials_ = !proxyAuthenticationKey_.empty();
  if (!authenticationKey_.empty()) {
    SetRequestHeader("Authorization", "");
    authenticationKey_.clear();
  }
  if (!proxyAuthenticationKey_.empty()) {
    SetRequestHeader("Proxy-Authorization", "");
    proxyAuthenticationKey_.clear();
  }

  if (!unsafe) {
    text += kCRLF;
    text += kCRLF;
    text += postContent_;
    Write(text);
  }
  SetRequestHeader("Content-length", "");
  if (unsafe) FailConnection(kHTTPUnsafeRequest);
}

// ---------------------------------------------------------------------------
// Reception

// Asks the proxy for a tunnel to the server; the proxy's credentials go with
// this request only, never into the tunnel.
void HTTPSocket::SendConnectText() {
  tunnel_ = Tunnel::kAwaitAnswer;
  const auto line = [](std::string& text, const std::string& content) {
    text += content;
    text += kCRLF;
  };
  std::string text;
  line(text, "CONNECT " + tunnelTarget_ + " HTTP/1.0");
  line(text, "Host: " + tunnelTarget_);
  sentProxyCredentials_ = !proxyAuthenticationKey_.empty();
  if (!proxyAuthenticationKey_.empty()) {
    line(text, "Proxy-Authorization: " + proxyAuthenticationKey_);
    proxyAuthenticationKey_.clear();
  }
  if (requestHeaders && requestHeaders->HasHeader("User-Agent"))
    line(text, "User-Agent: " + requestHeaders->Value("User-Agent"));
  text += kCRLF;
  Write(text);
}

// The proxy's answer to CONNECT has arrived (its header block taken): a 2xx
// opens the tunnel and TLS starts in it. False when the answer is the page
// (any other status, like a refusal), which then completes as any page.
bool HTTPSocket::TakeTunnelAnswer() {
  if (httpStatusCode_ < 200 || httpStatusCode_ > 299) {
    tunnel_ = Tunnel::kNone;
    return false;
  }
  tunnel_ = Tunnel::kOpen;
  Purge();
  parser_.Reset(IsHead());
  pageHeaders_.reset();
  httpStatusCode_ = 0;
  TLS = tunnelOptions_;
  StartTLS();
  return true;
}

void HTTPSocket::Event_Connected() {
  RunStep(Thrown::kReport, [this] {
    connectionValid_ = true;
    requestConnected_ = true;
    ResetVariables();
    if (tunnel_ == Tunnel::kSendConnect) {
      SendConnectText();
      return;
    }
    const uint64_t generation = generation_;
    if (!synchronous_ && Connected) {
      auto handler = Connected;
      RaiseEvent([&] { handler(); });
      if (generation != generation_) return;  // the handler started another request
    }
    if (httpAction_.empty()) httpAction_ = "GET";
    SendRequestText(httpAction_);
  });
}

void HTTPSocket::Event_DataAvailable() {
  RunStep(Thrown::kReport, [this] { HandleNewData(); });
}

void HTTPSocket::Event_SendComplete(bool /*userAborted*/) {}

void HTTPSocket::Event_SendProgress(int64_t bytesSent, int64_t bytesLeft) {
  RunStep(Thrown::kReport, [&] {
    if (synchronous_ || !SendProgress) return;
    auto handler = SendProgress;
    RaiseEvent([&] { handler(bytesSent, bytesLeft); });
  });
}

void HTTPSocket::Event_Error() {
  RunStep(Thrown::kReport, [this] {
    const bool wasValid = connectionValid_;
    connectionValid_ = false;
    if (wasValid) {
      // The server ended the response: what it sent is taken, then the page
      // completes, so no wait is left hanging on a connection that is gone.
      connectionEnded_ = true;
      HandleNewData();
      return;
    }
    const int64_t code = LastErrorCode();
    SetError(code != kSocketNoError ? code : kSocketLostConnection);
  });
}

void HTTPSocket::SetError(int64_t code) {
  errorCode_ = code;
  if (!synchronous_ && Error) {
    auto handler = Error;
    RaiseEvent([&] { handler(code); });
  }
}

// Ends the current request with an error: the socket is closed and its
// buffered data dropped.
void HTTPSocket::FailConnection(int64_t code) {
  Close();
  Purge();
  ++generation_;
  connectionValid_ = false;
  // What arrived is in the file when the call returns, and the file is closed.
  KillDownloadStream();
  SetError(code);
}

void HTTPSocket::ResetVariables() {
  page_.Clear();
  pageHeaders_.reset();
  httpStatusCode_ = 0;
  totalLength_ = 0;
  currentLength_ = 0;
  pageComplete_ = false;
  responseStarted_ = false;
  // A response's framing never depends on the one before it.
  parser_.Reset(IsHead());
}

void HTTPSocket::HandleNewData() {
  // A handler that lets events run may bring us back here for the same
  // connection; the outer call takes that data once the handler returns.
  if (threadProtection_ && busyGeneration_ == generation_) {
    arrivedWhileBusy_ = true;
    return;
  }
  const uint64_t generation = generation_;
  struct Guard {
    HTTPSocket& self;
    bool protection;
    uint64_t busy;
    ~Guard() {
      self.threadProtection_ = protection;
      self.busyGeneration_ = busy;
    }
  } guard{*this, threadProtection_, busyGeneration_};
  threadProtection_ = true;
  busyGeneration_ = generation;

  do {
    arrivedWhileBusy_ = false;
    if (!Lookahead().empty()) {
      responseStarted_ = true;
      HandleOneArrival();
    }
  } while (generation == generation_ && arrivedWhileBusy_ && !pageComplete_);

  if (generation == generation_ && connectionEnded_ && !pageComplete_) EndOfConnection();
}

// The server ended the connection before the page was complete.
void HTTPSocket::EndOfConnection() {
  // Not a byte of an answer: nothing to report as a page, and no success.
  if (!responseStarted_) {
    FailConnection(kHTTPEmptyReply);
    return;
  }
  // A chunked body carries its own end; without it the body is incomplete,
  // and nothing else would tell the caller so. A TLS stream cut without
  // close_notify inside a body of declared length is no end either: an
  // attacker on the path can cut TCP, not forge the close_notify.
  const bool cutInsideLength = LastErrorCode() == kSocketTLSCutShort && parser_.HeadersDone() &&
                               !IsHead() && !parser_.Chunked() && parser_.DeclaredLength() > 0;
  if ((parser_.HeadersDone() && parser_.Chunked() && !IsHead()) || cutInsideLength) {
    FailConnection(kHTTPIncompleteBody);
    return;
  }
  ProcessPage();
}

// One parser step over everything buffered, and the events it calls for. The
// body bytes go from the socket's buffer to the page or the file directly.
void HTTPSocket::HandleOneArrival() {
  const uint64_t generation = generation_;
  // The body's start is raised once, also when no body byte came with the head.
  bool announce = false;
  if (!parser_.HeadersDone()) {
    if (!TakeHeaders()) return;
    announce = true;
  }
  for (;;) {
    const ResponseParser::Step step = parser_.Parse(Lookahead());
    if (step.result == ResponseParser::Result::kMalformedChunk) {
      FailConnection(kHTTPMalformedChunkedBody);
      return;
    }
    if (step.result == ResponseParser::Result::kBody || announce) {
      announce = false;
      ProcessData(step.body, step.consumed);
    } else {
      Consume(static_cast<int64_t>(step.consumed));
      if (parser_.Complete() && !IsHead()) {
        Close();
        ProcessPage();
      }
    }
    if (generation != generation_ || pageComplete_ || Lookahead().empty() ||
        (step.result == ResponseParser::Result::kNeedMore && step.consumed == 0))
      return;
  }
}

// Takes the header block once it is complete and raises what it calls for.
// False when nothing more is to be done with this arrival: the block is not
// complete, the request failed, or another request took its place.
bool HTTPSocket::TakeHeaders() {
  const uint64_t generation = generation_;
  const ResponseParser::Step step = parser_.Parse(Lookahead());
  if (step.result == ResponseParser::Result::kHeaderBlockTooLarge) {
    FailConnection(kHTTPHeaderBlockTooLarge);
    return false;
  }
  if (step.result != ResponseParser::Result::kHeaders) return false;
  Consume(static_cast<int64_t>(step.consumed));
  pageHeaders_ = parser_.Headers();
  httpStatusCode_ = parser_.StatusCode();
  totalLength_ = parser_.DeclaredLength();

  if (tunnel_ == Tunnel::kAwaitAnswer && httpStatusCode_ != 407 && TakeTunnelAnswer()) return false;

  if (httpStatusCode_ == 401 && SetAuthentication("WWW")) {
    DoConnect(processingURL_, httpAction_, downloadFile_);
    return false;
  }
  if (generation != generation_) return false;
  if (httpStatusCode_ == 407 && SetAuthentication("Proxy")) {
    DoConnect(processingURL_, httpAction_, downloadFile_);
    return false;
  }
  if (generation != generation_) return false;

  // The file keeps what it held until an answer is here to replace it.
  if (downloadFile_ && !OpenDownloadStream()) {
    FailConnection(kHTTPDownloadFileRefused);
    return false;
  }
  if (!downloadFile_ && !BodyWriter && !IsHead()) ReservePage();

  if (!synchronous_ && HeadersReceived) {
    auto handler = HeadersReceived;
    const HeadersPtr headers = pageHeaders_;
    RaiseEvent([&] { handler(headers, httpStatusCode_); });
    if (generation != generation_) return false;
  }
  return true;
}

// Stores the body bytes a parser step gave (a view into the socket's buffer),
// drops the consumed bytes from the buffer, then raises what they call for.
void HTTPSocket::ProcessData(std::string_view data, size_t consumed) {
  if (IsHead()) {
    Consume(static_cast<int64_t>(consumed));
    return;
  }
  const uint64_t generation = generation_;
  auto size = static_cast<int64_t>(data.size());
  // Past the caller's limit nothing more is kept: the request ends here.
  bool tooLarge = MaximumBodySize > 0 && size > MaximumBodySize - currentLength_;
  std::string_view kept = data;
  if (tooLarge) {
    size = std::max<int64_t>(0, MaximumBodySize - currentLength_);
    kept = kept.substr(0, static_cast<size_t>(size));
  }
  currentLength_ = SaturatingAdd(currentLength_, size);
  // Copied before any user code runs: a writer that lets events run may see
  // the socket's buffer move.
  const std::string newData =
      !tooLarge && !synchronous_ && ReceiveProgress ? std::string(data) : std::string();
  bool stored = true;
  if (downloadStream_) {
    try {
      downloadStream_->Write(kept);
    } catch (const IOException&) {
      stored = false;
    }
  } else if (auto writer = BodyWriter) {
    bool taken = false;
    if (!kept.empty()) RaiseEvent([&] { taken = writer(kept); });
    // The writer started another request: these bytes are no longer ours.
    if (generation != generation_) return;
    stored = taken || kept.empty();
  } else if (!page_.Append(kept, static_cast<size_t>(std::max<int64_t>(0, MaximumBodySize)))) {
    tooLarge = true;  // no memory for it: as good as past a limit
  }
  const bool report = stored && !tooLarge && !synchronous_ && ReceiveProgress;
  Consume(static_cast<int64_t>(consumed));
  if (!stored) {
    // A body that cannot be stored ends the request; the file is not complete.
    KillDownloadStream();
    FailConnection(kHTTPDownloadFileRefused);
    return;
  }
  if (tooLarge) {
    FailConnection(kHTTPBodyTooLarge);
    return;
  }

  if (report) {
    auto handler = ReceiveProgress;
    RaiseEvent([&] { handler(currentLength_, totalLength_, newData); });
    if (generation != generation_) return;
  }

  if ((httpStatusCode_ == 401 || httpStatusCode_ == 407) && !IsConnected()) {
    ProcessPage();
    return;
  }
  if (parser_.Complete()) {
    Close();
    ProcessPage();
  }
}

void HTTPSocket::ProcessPage() {
  if (pageComplete_) return;
  pageComplete_ = true;
  FilePtr file = downloadFile_;
  // A page without a header block is empty, and so is its file.
  if (file && !downloadStream_ && !OpenDownloadStream()) {
    FailConnection(kHTTPDownloadFileRefused);
    return;
  }
  if (!KillDownloadStream()) {
    // The last of the body could not be written: the file is not the page.
    SetError(kHTTPDownloadFileRefused);
    return;
  }
  if (IsHead() || synchronous_) return;

  // Copies: a handler may start the next request, which changes the fields.
  const std::string url = processingURL_;
  const HeadersPtr headers = pageHeaders_;
  const int64_t status = httpStatusCode_;
  if (file) {
    if (auto handler = DownloadComplete) RaiseEvent([&] { handler(url, status, headers, file); });
    return;
  }
  if (auto handler = PageReceived) {
    std::string body;
    if (!TakePage(body)) {
      SetError(kHTTPBodyTooLarge);
      return;
    }
    RaiseEvent([&] { handler(url, status, headers, body); });
  }
}

// The page takes a declared length at once (see PageBuffer). A reservation
// is address space only until the bytes arrive, so a server that declares
// more than it sends costs no memory; still, a declared length is trusted
// only up to the caller's limit, or kMaxTrustedLength without one. When
// memory cannot give it, the page collects parts instead.
void HTTPSocket::ReservePage() {
  if (parser_.Chunked()) return;
  int64_t declared = parser_.DeclaredLength();
  declared = std::min(declared, MaximumBodySize > 0 ? MaximumBodySize : kMaxTrustedLength);
  if (declared > 0) page_.Reserve(static_cast<size_t>(declared));
}

// Hands the page over, moved when it is one part. A page far smaller than
// its reservation, from a server that declared more than it sent, is copied
// into a string of its size instead, so the caller keeps no unused space.
// False when there is no memory to join its parts (the request then ends
// with kHTTPBodyTooLarge).
bool HTTPSocket::TakePage(std::string& body) {
  body.clear();
  if (currentLength_ <= 0) {
    page_.Clear();
    return true;
  }
  if (!page_.Take(body)) return false;
  if (body.capacity() - body.size() > std::max(body.size(), kKeepUnusedReservation))
    body.shrink_to_fit();
  return true;
}

// Answers a 401 ("WWW") or 407 ("Proxy") challenge: asks the user for
// credentials and keeps them for the next request. True when the request is
// to be repeated.
bool HTTPSocket::SetAuthentication(const std::string& kind) {
  const bool proxy = kind == "Proxy";
  const std::string headerName = kind + "-Authenticate";
  std::vector<AuthenticationChallenge> challenges;
  for (int64_t i = 0; i < pageHeaders_->NameCount(headerName); ++i) {
    for (auto& c : ParseChallenges(pageHeaders_->Value(headerName, i)))
      challenges.push_back(std::move(c));
  }
  // The strongest challenge the client can answer correctly; the others are
  // not answered at all (the challenge is then the page).
  const AuthenticationChallenge* chosen = ChooseChallenge(challenges);
  const std::string scheme = chosen ? chosen->scheme : std::string();
  Dictionary params = chosen ? chosen->params : Dictionary();
  // The digest covers the request-target exactly as the request line carried
  // it: the path for a direct request, the whole URL through a proxy.
  // The proxy's challenge to CONNECT covers CONNECT and "host:port".
  const bool tunnelling = proxy && tunnel_ == Tunnel::kAwaitAnswer;
  params.SetValue("method", tunnelling ? std::string("CONNECT") : httpAction_);
  params.SetValue("uri", tunnelling ? tunnelTarget_ : path_);
  if (params.HasKey("nonce"))
    authenticator_.lastServerNonce = params.Value("nonce");
  else
    params.SetValue("nonce", authenticator_.lastServerNonce);
  const std::string realm =
      chosen ? params.Lookup("realm", "")
             : (challenges.empty() ? std::string() : challenges[0].params.Lookup("realm", ""));

  std::string user;
  std::string password;
  const std::optional<Answer>& previous = proxy ? proxyAnswer_ : serverAnswer_;
  bool& retriedStale = retriedStale_[proxy ? 1 : 0];
  if (chosen && EqualsIgnoreCase(params.Lookup("stale", ""), "true") && previous &&
      (proxy ? sentProxyCredentials_ : sentServerCredentials_) && !retriedStale) {
    // Only the nonce was out of date: the same credentials, once, unasked.
    retriedStale = true;
    user = previous->user;
    password = previous->password;
  } else if (!proxy && urlCredentials_ && !usedURLCredentials_) {
    // Credentials in the URL answer the first challenge as the user would.
    usedURLCredentials_ = true;
    user = urlCredentials_->first;
    password = urlCredentials_->second;
  } else {
    auto handler = proxy ? ProxyAuthenticationRequired : AuthenticationRequired;
    if (!handler) return false;
    const uint64_t generation = generation_;
    HeadersPtr headers = pageHeaders_;
    bool answered = false;
    RaiseEvent([&] { answered = handler(realm, headers, user, password); });
    if (!answered || generation != generation_) return false;
  }
  if (!chosen) return false;

  std::string data = authenticator_.CreateAuthenticationData(scheme, user, password, params);
  if (data.empty()) return false;
  (proxy ? proxyAuthenticationKey_ : authenticationKey_) = std::move(data);
  (proxy ? proxyAnswer_ : serverAnswer_) = Answer{scheme, user, password, std::move(params)};

  // The other side accepted the credentials this request carried; the
  // repeated request needs them again, or it would be challenged for them
  // and never reach the page.
  const std::optional<Answer>& other = proxy ? serverAnswer_ : proxyAnswer_;
  if (other && (proxy ? sentServerCredentials_ : sentProxyCredentials_)) {
    Dictionary otherParams = other->params;
    // Through a tunnel the proxy's answer goes with the CONNECT, so it covers
    // CONNECT and host:port, not the request inside.
    const bool otherIsTunnelProxy = !proxy && tunnel_ != Tunnel::kNone;
    otherParams.SetValue("method", otherIsTunnelProxy ? std::string("CONNECT") : httpAction_);
    otherParams.SetValue("uri", otherIsTunnelProxy ? tunnelTarget_ : path_);
    (proxy ? authenticationKey_ : proxyAuthenticationKey_) =
        authenticator_.CreateAuthenticationData(other->scheme, other->user, other->password,
                                                otherParams);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Synchronous wait and download file

void HTTPSocket::WaitForPage() {
  const int64_t span = SaturatingMul(timeoutSeconds_, kTicksPerSecond);
  const int64_t start = Ticks();
  const int64_t end = MaximumWaitSeconds > 0
                          ? SaturatingAdd(start, SaturatingMul(MaximumWaitSeconds, kTicksPerSecond))
                          : std::numeric_limits<int64_t>::max();
  int64_t deadline = SaturatingAdd(start, span);
  int64_t lastSize = 0;
  bool lastConnected = false;
  for (;;) {
    if (pageComplete_ || errorCode_ != kHTTPNoError) return;
    // Blocks until the socket is ready or a short slice has passed.
    Poll(kPollSliceMs);
    if (Yield) DoEvents(-1);
    if (pageComplete_ || errorCode_ != kHTTPNoError) return;
    // Inactivity: a change of the connection or more body bytes (in memory
    // or in the file) starts the time-out again.
    if (connectionValid_ != lastConnected) {
      lastConnected = connectionValid_;
      deadline = SaturatingAdd(Ticks(), span);
    } else if (currentLength_ != lastSize) {
      lastSize = currentLength_;
      deadline = SaturatingAdd(Ticks(), span);
    }
    const int64_t now = Ticks();
    if ((timeoutSeconds_ > 0 && now > deadline) || now > end) {
      FailConnection(kHTTPTimedOut);
      return;
    }
  }
}

// Checks that the file can take the body, without touching its content: a
// request that fails before an answer arrives leaves it as it was.
bool HTTPSocket::SetDownloadFile(const FilePtr& file) {
  KillDownloadStream();
  if (!file) return true;
  if (!file->Writable()) {
    SetError(kHTTPDownloadFileRefused);
    return false;
  }
  downloadFile_ = file;
  return true;
}

// Opens the download file, emptied, for the body that follows.
bool HTTPSocket::OpenDownloadStream() {
  try {
    downloadStream_ = BinaryStream::Create(*downloadFile_, true);
    return true;
  } catch (const IOException&) {
    downloadStream_.reset();
    return false;
  }
}

// Closes the download file; false when its last bytes could not be written.
bool HTTPSocket::KillDownloadStream() {
  downloadFile_.reset();
  if (!downloadStream_) return true;
  std::unique_ptr<BinaryStream> stream = std::move(downloadStream_);
  try {
    stream->Close();
  } catch (const IOException&) {
    return false;
  }
  return true;
}

}  // namespace zelborfm
