// zelborfm-http: a thin command-line front end over HTTPSocket, for scripting,
// testing and benchmarking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "base/dictionary.h"
#include "base/strings.h"
#include "http/http_socket.h"
#include "http/proxy_environment.h"
#include "http/url.h"
#include "net/tcp_socket.h"
#include "options.h"

namespace zelborfm::tool {
namespace {

// Exit statuses, curl's where one fits.
enum Exit {
  kExitOK = 0,
  kExitUnsupportedProtocol = 1,
  kExitUsage = 2,
  kExitUnsafeRequest = 3,
  kExitProxyNotResolved = 5,
  kExitNotResolved = 6,
  kExitConnectFailed = 7,
  kExitMalformedResponse = 8,
  kExitPartial = 18,
  kExitHTTPError = 22,
  kExitWriteFailed = 23,
  kExitTimedOut = 28,
  kExitTLSHandshakeFailed = 35,
  kExitTooManyRedirects = 47,
  kExitEmptyReply = 52,
  kExitPeerCertificate = 60,
  kExitFileTooLarge = 63,
  kExitLostConnection = 56,
};

// Error messages; -s keeps them back unless -S asks for them.
bool gQuiet = false;

void Say(const std::string& line) {
  if (!gQuiet) std::cerr << "zelborfm-http: " << line << "\n";
}

// Passes everything through to the network, telling standard error what goes
// out and what comes back (-v).
class LoggingTransport : public SocketTransport, private SocketTransport::Sink {
 public:
  LoggingTransport() : inner_(MakeNetworkTransport()) {}

  void Open(SocketTransport::Sink* sink, const std::string& address, int64_t port) override {
    outer_ = sink;
    inHead_ = true;
    std::cerr << "* Connecting to " << address << " port " << port << "\n";
    inner_->Open(this, address, port);
  }
  void Send(std::string_view bytes) override {
    auto end = bytes.find("\r\n\r\n");
    std::string_view head = bytes.substr(0, end);
    for (std::string_view line : Lines(head)) std::cerr << "> " << line << "\n";
    std::cerr << ">\n";
    if (end != std::string_view::npos && bytes.size() > end + 4)
      std::cerr << "* " << bytes.size() - end - 4 << " bytes of body sent\n";
    inner_->Send(bytes);
  }
  int64_t BytesLeftToSend() const override { return inner_->BytesLeftToSend(); }
  void Shut() override { inner_->Shut(); }
  void Poll(int maxWaitMs) override { inner_->Poll(maxWaitMs); }

 private:
  static std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
      auto eol = text.find('\n');
      std::string_view line = text.substr(0, eol);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.push_back(line);
      if (eol == std::string_view::npos) break;
      text.remove_prefix(eol + 1);
    }
    return out;
  }

  void TransportConnected() override {
    std::cerr << "* Connected\n";
    outer_->TransportConnected();
  }
  char* ReceiveSpace(size_t size) override { return space_ = outer_->ReceiveSpace(size); }
  void TransportReceived(size_t count) override {
    const std::string_view bytes(space_, count);
    if (inHead_) {
      // Show the response head once; the body is only counted.
      auto end = bytes.find("\r\n\r\n");
      if (end == std::string_view::npos) end = bytes.find("\n\n");
      for (std::string_view line : Lines(bytes.substr(0, end))) std::cerr << "< " << line << "\n";
      if (end != std::string_view::npos) {
        std::cerr << "<\n";
        inHead_ = false;
      }
    }
    outer_->TransportReceived(count);
  }
  void TransportFailed(int64_t code) override {
    std::cerr << "* Connection ended: " << SocketErrorText(code) << " (" << code << ")\n";
    outer_->TransportFailed(code);
  }
  void TransportSent() override { outer_->TransportSent(); }
  bool StartTLS(const TLSOptions& options) override {
    std::cerr << "* TLS with " << options.hostName << (options.insecure ? " (insecure)" : "")
              << "\n";
    return inner_->StartTLS(options);
  }

  std::unique_ptr<SocketTransport> inner_;
  SocketTransport::Sink* outer_ = nullptr;
  char* space_ = nullptr;  // where the network reads into the client's buffer
  bool inHead_ = true;
};

std::string ErrorText(int64_t code, int64_t timeoutSeconds) {
  switch (code) {
    case kHTTPDownloadFileRefused:
      return "the output file cannot be created or written";
    case kHTTPTimedOut:
      return "no progress for " + std::to_string(timeoutSeconds) + " seconds (time-out)";
    case kHTTPUnsafeRequest:
      return "the request holds CR, LF or NUL characters and was not sent";
    case kHTTPHeaderBlockTooLarge:
      return "the response's header block is too large";
    case kHTTPBodyTooLarge:
      return "the response's body is larger than allowed";
    case kHTTPEmptyReply:
      return "the server closed the connection without an answer";
    case kHTTPMalformedChunkedBody:
      return "the response's chunked body is malformed";
    case kHTTPIncompleteBody:
      return "the connection closed before the end of the body";
    case kHTTPUnsupportedScheme:
      return "the URL's scheme is not supported (only http:// and https://); nothing was sent";
    default:
      return SocketErrorText(code);
  }
}

int ExitFor(int64_t code) {
  switch (code) {
    case kHTTPDownloadFileRefused:
      return kExitWriteFailed;
    case kHTTPTimedOut:
      return kExitTimedOut;
    case kHTTPUnsafeRequest:
      return kExitUnsafeRequest;
    case kHTTPHeaderBlockTooLarge:
      return kExitMalformedResponse;
    case kHTTPBodyTooLarge:
      return kExitFileTooLarge;
    case kSocketNameNotResolved:
      return kExitNotResolved;
    case kSocketConnectTimedOut:
      return kExitTimedOut;
    case kSocketLostConnection:
    case kHTTPMalformedChunkedBody:
      return kExitLostConnection;
    case kHTTPEmptyReply:
      return kExitEmptyReply;
    case kHTTPIncompleteBody:
    case kSocketTLSCutShort:
      return kExitPartial;
    case kHTTPUnsupportedScheme:
      return kExitUnsupportedProtocol;
    case kSocketTLSHandshakeFailed:
      return kExitTLSHandshakeFailed;
    default:
      if (IsCertificateError(code)) return kExitPeerCertificate;
      return kExitConnectFailed;
  }
}

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  explicit Progress(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO) == 1) {}
  // What went out of a request body (-d @FILE), before anything comes back.
  void ShowSent(int64_t sent, int64_t total) { Draw(sent, total, "sent"); }
  void Show(int64_t received, int64_t total) { Draw(received, total, "received"); }

 private:
  void Draw(int64_t received, int64_t total, const char* what) {
    if (!enabled_ || (received == last_ && what == lastWhat_)) return;
    last_ = received;
    lastWhat_ = what;
    char line[128];
    if (total > 0) {
      int percent = static_cast<int>(std::min<int64_t>(100, received * 100 / total));
      std::string bar(static_cast<size_t>(percent * 30 / 100), '#');
      bar.resize(30, ' ');
      std::snprintf(line, sizeof line, "\r[%s] %3d%% %s of %s", bar.c_str(), percent,
                    Size(received).c_str(), Size(total).c_str());
    } else {
      std::snprintf(line, sizeof line, "\r%s %s", Size(received).c_str(), what);
    }
    std::cerr << line << std::flush;
    drawn_ = true;
  }

 public:
  void Finish() {
    if (drawn_) std::cerr << "\n";
    drawn_ = false;
  }

 private:
  static std::string Size(int64_t bytes) {
    char text[32];
    if (bytes >= (int64_t{1} << 20))
      std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else if (bytes >= 1024)
      std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
      std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    return text;
  }
  bool enabled_;
  bool drawn_ = false;
  int64_t last_ = -1;
  const char* lastWhat_ = "";
};

int64_t DeclaredLength(const HTTPSocket::HeadersPtr& headers) {
  if (!headers || !headers->HasHeader("Content-Length")) return -1;
  return ValInt(headers->Value("Content-Length"));
}

void WriteHeaders(const HTTPSocket::HeadersPtr& headers) {
  if (!headers) return;
  std::string text = headers->Source();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\r\n\r\n", stdout);
}

bool IsRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A pipe that holds a whole piece of the body (the most the client takes
// from its connection at once) lets each write finish without waiting for
// the reader, so the connection is read again meanwhile. Best effort: a
// system may cap the size.
void FitPipeToPieces(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int wanted = static_cast<int>(TCPSocket::kMaxReceiveBytes);
  if (::fcntl(fd, F_GETPIPE_SZ) < wanted) ::fcntl(fd, F_SETPIPE_SZ, wanted);
}

class Run {
 public:
  explicit Run(const Options& o)
      : o_(o),
        http_(o.verbose ? std::unique_ptr<SocketTransport>(new LoggingTransport)
                        : MakeNetworkTransport()),
        progress_(!o.silent),
        url_(o.url),
        originalHost_(URLHost(o.url)) {}

  int Execute() {
    if (!Configure()) return kExitUsage;
    std::string method = o_.head                         ? "HEAD"
                         : !o_.method.empty()            ? o_.method
                         : (o_.data || !o_.form.empty()) ? "POST"
                                                         : "GET";
    if (!o_.outputFile.empty()) file_ = std::make_shared<FolderItem>(o_.outputFile);
    // Without -o the body goes to standard output as it arrives, as curl's
    // does: a body of any size takes no memory, and a pipe reader starts at once.
    if (!file_) http_.BodyWriter = [this](std::string_view piece) { return WriteOut(piece); };
    for (int64_t redirects = 0;; ++redirects) {
      if (!ChooseProxy()) return kExitUsage;
      hopStarted_ = false;
      headWritten_ = false;
      const int64_t code = o_.async ? RunAsync(method) : RunSync(method);
      progress_.Finish();
      if (code != 0 || !WillFollow()) return Conclude(code);
      const std::string location = http_.PageHeaders()->Value("Location");
      if (o_.maxRedirects >= 0 && redirects >= o_.maxRedirects) {
        Say("maximum (" + std::to_string(o_.maxRedirects) + ") redirects followed (" + url_ + ")");
        return kExitTooManyRedirects;
      }
      url_ = ResolveReference(url_, location);
      if (o_.verbose) std::cerr << "* Following the redirect to " << url_ << "\n";
      // As browsers and curl do: a 303 asks for the page with GET, and so do
      // 301 and 302 after a POST; 307 and 308 repeat the request as it was.
      const int64_t status = http_.HTTPStatusCode();
      if ((status == 303 && method != "HEAD") ||
          ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        http_.SetRequestContent("", "");
        http_.SetRequestHeader("Content-type", "");
      }
      headers_.reset();
    }
  }

 private:
  bool Configure() {
    // Each challenge kind is answered once: a wrong password ends with the
    // server's 401 (or the proxy's 407) page instead of a loop.
    auto answerOnce = [this](const std::optional<std::pair<std::string, std::string>>& credentials,
                             bool& answered, const char* what) {
      return [this, &credentials, &answered, what](const std::string& realm,
                                                   const HTTPSocket::HeadersPtr&, std::string& user,
                                                   std::string& password) {
        if (o_.verbose) std::cerr << "* Event " << what << " (realm \"" << realm << "\")\n";
        if (!credentials || answered) return false;
        // A redirect to another host does not get the user's password.
        if (&credentials == &o_.user && URLHost(url_) != originalHost_) return false;
        answered = true;
        user = credentials->first;
        password = credentials->second;
        return true;
      };
    };
    http_.AuthenticationRequired = answerOnce(o_.user, answeredServer_, "AuthenticationRequired");
    http_.ProxyAuthenticationRequired =
        answerOnce(proxyUser_, answeredProxy_, "ProxyAuthenticationRequired");
    for (const auto& [name, value] : o_.headers) http_.SetRequestHeader(name, value);
    http_.MaximumBodySize = o_.maxFileSize;
    http_.CAFile = o_.caFile;
    http_.CAFolder = o_.caFolder;
    http_.Insecure = o_.insecure;
    if (o_.data) http_.SetRequestContent(*o_.data, o_.dataType);
    if (!o_.form.empty()) {
      Dictionary form;
      for (const auto& [name, value] : o_.form) form.SetValue(name, value);
      http_.SetFormData(form);
    }
    if (o_.userAgent) http_.SetRequestHeader("User-Agent", *o_.userAgent);
    if (o_.connectTimeoutSeconds)
      TCPSocket::SetConnectTimeout(static_cast<int>(*o_.connectTimeoutSeconds * 1000 + 0.5));
    if (o_.proxy && !o_.proxy->empty() && !ParseProxySetting(*o_.proxy)) {
      Say("proxy '" + *o_.proxy + "' is not of the form HOST[:PORT]");
      return false;
    }
    return true;
  }

  // -x wins; "" means none; else the environment, for the URL of this hop.
  bool ChooseProxy() {
    std::optional<ProxySetting> proxy;
    if (o_.proxy) {
      if (!o_.proxy->empty()) proxy = ParseProxySetting(*o_.proxy);
    } else {
      proxy = ProxyFromEnvironment(url_, o_.noProxy);
    }
    if (o_.verbose && proxy)
      std::cerr << "* Through the proxy " << proxy->host << " port " << proxy->port << "\n";
    // Credentials in the proxy setting answer the proxy's 407 as -U would.
    settingProxyUser_.reset();
    if (proxy && !proxy->user.empty()) {
      settingProxyUser_.emplace(proxy->user, proxy->password);
      proxy->user.clear();
      proxy->password.clear();
    }
    UseProxy(http_, proxy);
    return true;
  }

  int64_t RunSync(const std::string& method) {
    // With a terminal to draw on, let a timer show progress while the call waits.
    QTimer ticker;
    if (::isatty(STDERR_FILENO) == 1 && !o_.verbose) {
      http_.Yield = true;
      QObject::connect(&ticker, &QTimer::timeout, [this] {
        if (http_.BytesReceived() == 0 && http_.BytesLeftToSend() > 0) {
          progress_.ShowSent(RequestSize() - http_.BytesLeftToSend(), RequestSize());
          return;
        }
        progress_.Show(http_.BytesReceived(), DeclaredLength(http_.PageHeaders()));
      });
      ticker.start(200);
    }
    if (o_.head) {
      headers_ = http_.GetHeaders(url_, o_.timeoutSeconds);
    } else if (file_) {
      http_.SendRequest(method, url_, file_, o_.timeoutSeconds);
      headers_ = http_.PageHeaders();
    } else {
      http_.SendRequest(method, url_, o_.timeoutSeconds);  // the body went to WriteOut
      headers_ = http_.PageHeaders();
    }
    if (ticker.isActive() && http_.BytesReceived() > 0)  // the bar's last state
      progress_.Show(http_.BytesReceived(), DeclaredLength(headers_));
    return http_.ErrorCode();
  }

  int64_t RunAsync(const std::string& method) {
    int64_t code = 0;
    bool done = false;
    QTimer idle;
    idle.setSingleShot(true);
    auto finish = [&] {
      done = true;
      QCoreApplication::quit();
    };
    auto progressed = [&] {
      if (o_.timeoutSeconds > 0) idle.start(static_cast<int>(o_.timeoutSeconds * 1000));
    };
    QObject::connect(&idle, &QTimer::timeout, [&] {
      http_.Close();
      code = kHTTPTimedOut;
      finish();
    });
    auto event = [this](const std::string& text) {
      if (o_.verbose) std::cerr << "* Event " << text << "\n";
    };
    http_.Connected = [&] {
      event("Connected");
      progressed();
    };
    http_.Error = [&](int64_t c) {
      event("Error " + std::to_string(c));
      code = c;
      finish();
    };
    http_.HeadersReceived = [&](const HTTPSocket::HeadersPtr& h, int64_t status) {
      event("HeadersReceived " + std::to_string(status));
      headers_ = h;
      progressed();
      if (o_.head) finish();
    };
    int64_t sent = 0;
    http_.SendProgress = [&](int64_t bytesSent, int64_t) {
      sent += bytesSent;
      progress_.ShowSent(sent, RequestSize());
      progressed();
    };
    // A body on its way to standard output passes WriteOut piece by piece;
    // ReceiveProgress would copy each piece once more for nothing.
    if (file_) {
      http_.ReceiveProgress = [&](int64_t received, int64_t total, const std::string&) {
        progress_.Show(received, total);
        progressed();
      };
    } else {
      pieceWritten_ = [&] {
        progress_.Show(http_.BytesReceived(), DeclaredLength(http_.PageHeaders()));
        progressed();
      };
    }
    http_.PageReceived = [&](const std::string&, int64_t status, const HTTPSocket::HeadersPtr& h,
                             const std::string& body) {
      event("PageReceived " + std::to_string(status) + ", " + std::to_string(body.size()) +
            " bytes kept");
      headers_ = h;
      finish();
    };
    http_.DownloadComplete = [&](const std::string&, int64_t status,
                                 const HTTPSocket::HeadersPtr& h, const HTTPSocket::FilePtr&) {
      event("DownloadComplete " + std::to_string(status));
      headers_ = h;
      finish();
    };
    progressed();
    if (file_)
      http_.SendRequest(method, url_, file_);
    else
      http_.SendRequest(method, url_);
    if (!done) QCoreApplication::exec();
    pieceWritten_ = nullptr;  // it refers to this call's locals
    return code;
  }

  // Whether -L follows this response; its body is then dropped, as curl
  // does: only the last hop's page is the output.
  bool WillFollow() const {
    const HTTPSocket::HeadersPtr headers = http_.PageHeaders();
    return o_.location && IsRedirect(http_.HTTPStatusCode()) && headers &&
           !headers->Value("Location").empty();
  }

  // The head (-i) once per hop, before its first body byte.
  void WriteHeadOnce(const HTTPSocket::HeadersPtr& headers) {
    if (headWritten_) return;
    headWritten_ = true;
    if (o_.head || o_.includeHeaders) WriteHeaders(headers);
  }

  // Takes a piece of the body; false when standard output refuses it.
  bool WriteOut(std::string_view piece) {
    if (!hopStarted_) {
      hopStarted_ = true;
      dropping_ = WillFollow();
      if (!dropping_) WriteHeadOnce(http_.PageHeaders());
    }
    if (dropping_) return true;
    // Each piece is a whole read from the connection: written at once, with
    // no copy into stdio's buffer, so a reader sees the bytes as they come.
    if (std::fflush(stdout) != 0) {
      outputError_ = errno;
      return false;
    }
    while (!piece.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outputError_ = errno;
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    if (pieceWritten_) pieceWritten_();
    return true;
  }

  // The bytes of the request: its head is small next to a body worth a bar.
  int64_t RequestSize() const { return o_.data ? static_cast<int64_t>(o_.data->size()) : 1; }

  int Conclude(int64_t code) {
    WriteHeadOnce(headers_);  // a page without a body byte
    if (std::fflush(stdout) != 0 && outputError_ == 0) outputError_ = errno;
    if (outputError_ != 0) {
      Say("writing the body to standard output failed: " +
          std::string(std::strerror(outputError_)));
      return kExitWriteFailed;
    }
    if (code != 0) {
      Say(ErrorText(code, o_.timeoutSeconds) + " (" + url_ + ")");
      return ExitFor(code);
    }
    int64_t status = http_.HTTPStatusCode();
    if (status == 0 && !headers_) {
      Say("the server closed the connection without an answer (" + url_ + ")");
      return kExitEmptyReply;
    }
    int64_t declared = DeclaredLength(headers_);
    // What the client took in, not the file's size: /dev/null or a pipe has none.
    const int64_t received = http_.BytesReceived();
    if (!o_.head && declared >= 0 && received < declared) {
      Say("the connection closed with " + std::to_string(declared - received) +
          " bytes of the body missing");
      return kExitPartial;
    }
    if (o_.failOnError && status >= 400) {
      Say("the server answered with status " + std::to_string(status));
      return kExitHTTPError;
    }
    return kExitOK;
  }

  const Options& o_;
  HTTPSocket http_;
  HTTPSocket::FilePtr file_;
  HTTPSocket::HeadersPtr headers_;
  bool hopStarted_ = false;             // this hop's body began
  bool dropping_ = false;               // this hop is a redirect to follow: its body is dropped
  bool headWritten_ = false;            // this hop's head is out (or was not asked for)
  int outputError_ = 0;                 // errno of a failed write to standard output
  std::function<void()> pieceWritten_;  // the asynchronous run's progress
  Progress progress_;
  std::string url_;  // the URL of the current hop
  std::optional<std::pair<std::string, std::string>>
      settingProxyUser_;  // from -x or the environment
  // -U, else the proxy setting's own credentials.
  const std::optional<std::pair<std::string, std::string>>& proxyUser_ =
      o_.proxyUser ? o_.proxyUser : settingProxyUser_;
  const std::string originalHost_;
  bool answeredServer_ = false;
  bool answeredProxy_ = false;
};

}  // namespace
}  // namespace zelborfm::tool

int main(int argc, char** argv) {
  using namespace zelborfm::tool;
  std::string error;
  auto options = ParseOptions(argc, argv, error);
  if (!options) {
    Say(error);
    std::cerr << "Try 'zelborfm-http --help' for more information.\n";
    return kExitUsage;
  }
  if (options->help) {
    std::cout << kUsage;
    return kExitOK;
  }
  gQuiet = options->silent && !options->showError;
  // A reader that goes away (| head) is a write error reported in words, not
  // a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  FitPipeToPieces(STDOUT_FILENO);
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  return Run(*options).Execute();
}
