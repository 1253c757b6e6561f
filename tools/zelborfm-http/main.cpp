// zelborfm-http: a thin command-line front end over HTTPSocket, for scripting,
// testing and benchmarking.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/dictionary.h"
#include "base/strings.h"
#include "http/http_socket.h"
#include "net/tcp_socket.h"
#include "options.h"

namespace zelborfm::tool {
namespace {

// Exit statuses, curl's where one fits.
enum Exit {
  kExitOK = 0,
  kExitUsage = 2,
  kExitUnsafeRequest = 3,
  kExitNotResolved = 6,
  kExitConnectFailed = 7,
  kExitMalformedResponse = 8,
  kExitPartial = 18,
  kExitHTTPError = 22,
  kExitWriteFailed = 23,
  kExitTimedOut = 28,
  kExitEmptyReply = 52,
  kExitFileTooLarge = 63,
  kExitLostConnection = 56,
};

void Say(const std::string& line) { std::cerr << "zelborfm-http: " << line << "\n"; }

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
  void TransportData(std::string_view bytes) override {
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
    outer_->TransportData(bytes);
  }
  void TransportFailed(int64_t code) override {
    std::cerr << "* Connection ended: " << SocketErrorText(code) << " (" << code << ")\n";
    outer_->TransportFailed(code);
  }
  void TransportSent() override { outer_->TransportSent(); }

  std::unique_ptr<SocketTransport> inner_;
  SocketTransport::Sink* outer_ = nullptr;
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
    case kSocketLostConnection:
      return kExitLostConnection;
    default:
      return kExitConnectFailed;
  }
}

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  Progress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  void Show(int64_t received, int64_t total) {
    if (!enabled_ || received == last_) return;
    last_ = received;
    char line[128];
    if (total > 0) {
      int percent = static_cast<int>(std::min<int64_t>(100, received * 100 / total));
      std::string bar(static_cast<size_t>(percent * 30 / 100), '#');
      bar.resize(30, ' ');
      std::snprintf(line, sizeof line, "\r[%s] %3d%% %s of %s", bar.c_str(), percent,
                    Size(received).c_str(), Size(total).c_str());
    } else {
      std::snprintf(line, sizeof line, "\r%s received", Size(received).c_str());
    }
    std::cerr << line << std::flush;
    drawn_ = true;
  }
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
};

int64_t DeclaredLength(const HTTPSocket::HeadersPtr& headers) {
  if (!headers || !headers->HasHeader("Content-Length")) return -1;
  return ValInt(headers->Value("Content-Length"));
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void WriteHeaders(const HTTPSocket::HeadersPtr& headers) {
  if (!headers) return;
  std::string text = headers->Source();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\r\n\r\n", stdout);
}

void WriteBody(const std::string& body) { std::fwrite(body.data(), 1, body.size(), stdout); }

bool SplitProxy(const std::string& proxy, std::string& host, int64_t& port) {
  host = proxy;
  port = 0;
  std::string_view rest;
  if (!proxy.empty() && proxy[0] == '[') {  // [IPv6]:port
    auto close = proxy.find(']');
    if (close == std::string::npos) return false;
    host = proxy.substr(1, close - 1);
    rest = std::string_view(proxy).substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else if (auto colon = proxy.find(':'); colon != std::string::npos) {
    host = proxy.substr(0, colon);
    rest = std::string_view(proxy).substr(colon);
  }
  if (!rest.empty()) {
    port = ValInt(rest.substr(1));
    if (port < 1 || port > 65535) return false;
  }
  return !host.empty();
}

class Run {
 public:
  explicit Run(const Options& o)
      : o_(o),
        http_(o.verbose ? std::unique_ptr<SocketTransport>(new LoggingTransport)
                        : MakeNetworkTransport()) {}

  int Execute() {
    if (!Configure()) return kExitUsage;
    std::string method = o_.head                         ? "HEAD"
                         : !o_.method.empty()            ? o_.method
                         : (o_.data || !o_.form.empty()) ? "POST"
                                                         : "GET";
    if (!o_.outputFile.empty()) file_ = std::make_shared<FolderItem>(o_.outputFile);
    int64_t code = o_.async ? RunAsync(method) : RunSync(method);
    progress_.Finish();
    return Conclude(code);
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
        answered = true;
        user = credentials->first;
        password = credentials->second;
        return true;
      };
    };
    http_.AuthenticationRequired = answerOnce(o_.user, answeredServer_, "AuthenticationRequired");
    http_.ProxyAuthenticationRequired =
        answerOnce(o_.proxyUser, answeredProxy_, "ProxyAuthenticationRequired");
    for (const auto& [name, value] : o_.headers) http_.SetRequestHeader(name, value);
    http_.MaximumBodySize = o_.maxFileSize;
    if (o_.data) http_.SetRequestContent(*o_.data, o_.dataType);
    if (!o_.form.empty()) {
      Dictionary form;
      for (const auto& [name, value] : o_.form) form.SetValue(name, value);
      http_.SetFormData(form);
    }
    if (!o_.proxy.empty() && !SplitProxy(o_.proxy, http_.HTTPProxyAddress, http_.HTTPProxyPort)) {
      Say("proxy '" + o_.proxy + "' is not of the form HOST[:PORT]");
      return false;
    }
    return true;
  }

  int64_t RunSync(const std::string& method) {
    // With a terminal to draw on, let a timer show progress while the call waits.
    QTimer ticker;
    if (::isatty(STDERR_FILENO) == 1 && !o_.verbose) {
      http_.Yield = true;
      QObject::connect(&ticker, &QTimer::timeout, [this] {
        progress_.Show(http_.BytesReceived(), DeclaredLength(http_.PageHeaders()));
      });
      ticker.start(200);
    }
    if (o_.head) {
      headers_ = http_.GetHeaders(o_.url, o_.timeoutSeconds);
    } else if (file_) {
      http_.SendRequest(method, o_.url, file_, o_.timeoutSeconds);
      headers_ = http_.PageHeaders();
    } else {
      body_ = http_.SendRequest(method, o_.url, o_.timeoutSeconds);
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
    http_.ReceiveProgress = [&](int64_t received, int64_t total, const std::string&) {
      progress_.Show(received, total);
      progressed();
    };
    http_.PageReceived = [&](const std::string&, int64_t status, const HTTPSocket::HeadersPtr& h,
                             const std::string& body) {
      event("PageReceived " + std::to_string(status) + ", " + std::to_string(body.size()) +
            " bytes");
      headers_ = h;
      body_ = body;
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
      http_.SendRequest(method, o_.url, file_);
    else
      http_.SendRequest(method, o_.url);
    if (!done) QCoreApplication::exec();
    return code;
  }

  int Conclude(int64_t code) {
    if (o_.head || o_.includeHeaders) WriteHeaders(headers_);
    if (!o_.head) WriteBody(body_);
    std::fflush(stdout);
    if (code != 0) {
      Say(ErrorText(code, o_.timeoutSeconds) + " (" + o_.url + ")");
      return ExitFor(code);
    }
    int64_t status = http_.HTTPStatusCode();
    if (status == 0 && !headers_) {
      Say("the server closed the connection without an answer (" + o_.url + ")");
      return kExitEmptyReply;
    }
    int64_t declared = DeclaredLength(headers_);
    int64_t received = file_ ? FileSize(file_->NativePath()) : static_cast<int64_t>(body_.size());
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
  std::string body_;
  Progress progress_;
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
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  return Run(*options).Execute();
}
