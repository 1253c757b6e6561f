#pragma once
// HTTPSocket: an HTTP/1.0 client that is itself the TCP connection it uses.
// One request at a time, one request per connection; the response ends at its
// declared length or when the server closes. Every request operation comes in
// four forms: asynchronous (events) or synchronous (a wait with an inactivity
// time-out in seconds), the body kept in memory or written to a file.
//
// Files are passed as std::shared_ptr<FolderItem>: the client keeps the file
// while the request runs and hands the same object to DownloadComplete.
//
// Handlers may start a new request on the same object (the old one is dropped
// at once), but must not destroy the object from inside one of its events.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/dictionary.h"
#include "base/files.h"
#include "http/authentication.h"
#include "http/internet_headers.h"
#include "http/page_buffer.h"
#include "http/response_parser.h"
#include "net/tcp_socket.h"

namespace zelborfm {

// Values of ErrorCode(). Any other value is the socket's LastErrorCode for a
// connection that could not be made (see SocketError: 100 and up).
enum HTTPError : int64_t {
  kHTTPNoError = 0,
  // The download file is a folder, cannot be created or opened for writing, or
  // writing into it (or the BodyWriter) failed while the body arrived (the
  // connection is closed).
  kHTTPDownloadFileRefused = 1,
  // A synchronous wait saw no progress for its time-out (the socket is closed).
  kHTTPTimedOut = -1,
  // The method, the URL (request target and Host), a header name or value, or
  // the content type holds CR, LF or NUL. Nothing is sent.
  kHTTPUnsafeRequest = 2,
  // The response's header block grew past kMaxHeaderBlockBytes without its
  // blank line (the socket is closed and its buffer dropped).
  kHTTPHeaderBlockTooLarge = 3,
  // The body grew past MaximumBodySize, or past the memory there is for the
  // page (the socket is closed; what arrived until then stays readable).
  kHTTPBodyTooLarge = 4,
  // The server closed or reset the connection before a single byte of an
  // answer: there is no page (a download file keeps its content).
  kHTTPEmptyReply = 5,
  // A chunked body broke its framing: a chunk size that is not hexadecimal
  // or too large, a chunk not ended by its line end, or a size or trailer
  // line longer than ResponseParser::kMaxLineBytes.
  kHTTPMalformedChunkedBody = 6,
  // The connection ended inside a chunked body, before its last chunk; or a
  // TLS connection was cut (without close_notify) inside a body of declared
  // length.
  kHTTPIncompleteBody = 7,
  // The URL's scheme is neither http nor https (nor absent). Nothing is sent.
  kHTTPUnsupportedScheme = 8,
};

// The five operations a SOAP caller needs, offered by any socket class that
// can fetch a URL synchronously.
class SOAPSocket {
 public:
  virtual ~SOAPSocket() = default;
  virtual int64_t ErrorCode() const = 0;
  virtual std::string Get(const std::string& url, int64_t timeoutSeconds) = 0;
  virtual std::shared_ptr<InternetHeaders> GetRequestHeaders() const = 0;
  virtual std::string Post(const std::string& url, int64_t timeoutSeconds) = 0;
  virtual void SetPostContent(const std::string& content, const std::string& contentType) = 0;
};

class HTTPSocket : public TCPSocket, public SOAPSocket {
 public:
  using HeadersPtr = std::shared_ptr<InternetHeaders>;
  using FilePtr = std::shared_ptr<FolderItem>;

  // Largest response header block (status line and header lines, without the
  // blank line) the client accepts.
  static constexpr int64_t kMaxHeaderBlockBytes = ResponseParser::kMaxHeaderBlockBytes;
  // A body kept in memory is given its declared length (Content-Length) at
  // once, up to MaximumBodySize, or up to this without a limit; beyond it,
  // or without a length, the page is collected in parts and joined once.
  static constexpr int64_t kMaxTrustedLength = int64_t{1} << 30;

  HTTPSocket();
  // For tests and fuzzing: the bytes travel through the given transport.
  explicit HTTPSocket(std::unique_ptr<SocketTransport> transport);
  ~HTTPSocket() override;

  // Public fields.
  std::string HTTPProxyAddress;  // when set, every request goes through this proxy
  int64_t HTTPProxyPort = 0;     // 0: port 80
  // https:// URLs: the server's certificate is checked against the system's
  // trust store (SSL_CERT_FILE and SSL_CERT_DIR honoured), or against these
  // when either is set: a PEM file of CA certificates, an OpenSSL hashed folder.
  std::string CAFile;
  std::string CAFolder;
  // Accepts any certificate for any name: encrypted, but not authenticated.
  // For tests and for servers the user vouches for; off by default.
  bool Insecure = false;
  HeadersPtr requestHeaders;  // sent with every request; shared, never copied
  bool Yield = false;         // the synchronous wait also runs the application's events
  // Largest body a request may receive, in memory or into its file; 0 for no
  // limit. A longer body ends the request with kHTTPBodyTooLarge.
  int64_t MaximumBodySize = 0;
  // When set, a request without a file hands its body to this function piece
  // by piece as it arrives, and keeps none of it (the page is empty): a body
  // of any size then takes no memory. Called in synchronous calls too. The
  // piece is valid during the call, until the writer lets events run. False
  // (or a throw) ends the request with kHTTPDownloadFileRefused.
  std::function<bool(std::string_view piece)> BodyWriter;
  // A synchronous call ends with kHTTPTimedOut at most this many seconds after
  // it started, however the server trickles; 0 for no such limit (the
  // inactivity time-out still applies).
  int64_t MaximumWaitSeconds = 0;

  // Events. Unset means not handled (a Boolean result then counts as false).
  // Only the two authentication events are raised during a synchronous call.
  // The socket's SendProgress (bytes sent since the last one, bytes still
  // queued) reports the request as it goes out, for a progress bar of a
  // large body.
  // They replace the socket's own Connected and Error, which no longer reach
  // users of this class.
  //
  // A handler may throw. The request then goes on exactly as if the handler
  // had returned (a Boolean event counting as false), and the exception comes
  // out once the client's step is done: from the request call that raised the
  // event, or, for events raised from the event loop, in the unhandled-
  // exception report. A second exception in the same step is reported at once.
  std::function<bool(const std::string& realm, const HeadersPtr& headers, std::string& user,
                     std::string& password)>
      AuthenticationRequired;
  std::function<void()> Connected;
  std::function<void(const std::string& url, int64_t statusCode, const HeadersPtr& headers,
                     const FilePtr& file)>
      DownloadComplete;
  std::function<void(int64_t code)> Error;
  std::function<void(const HeadersPtr& headers, int64_t statusCode)> HeadersReceived;
  std::function<void(const std::string& url, int64_t statusCode, const HeadersPtr& headers,
                     const std::string& body)>
      PageReceived;
  std::function<bool(const std::string& realm, const HeadersPtr& headers, std::string& user,
                     std::string& password)>
      ProxyAuthenticationRequired;
  std::function<void(int64_t bytesReceived, int64_t totalBytes, const std::string& newData)>
      ReceiveProgress;

  // Request content and headers.
  void ClearRequestHeaders();  // raises NilObjectException when requestHeaders is none
  // Form encoding: key=value pairs joined by "&", both URL-string encoded, in
  // the map's order. Raises NilObjectException when form is none.
  virtual std::string EncodeFormData(const Dictionary* form);
  std::string EncodeFormData(const Dictionary& form) { return EncodeFormData(&form); }
  // The body becomes the encoded form with its media type; none empties both.
  void SetFormData(const Dictionary* form);
  void SetFormData(const Dictionary& form) { SetFormData(&form); }
  [[deprecated("use SetRequestContent")]] void SetPostContent(
      const std::string& content, const std::string& contentType) override;
  void SetRequestContent(const std::string& content, const std::string& contentType);
  // An empty value deletes every value of the name; any other leaves exactly
  // this one. The client sets its own lines (credentials, content type and
  // length) through it too, so a subclass sees them; each still goes out once.
  virtual void SetRequestHeader(const std::string& name, const std::string& value);
  // The live collection: changes to it go out with later requests.
  HeadersPtr GetRequestHeaders() const override { return requestHeaders; }

  // Results.
  int64_t ErrorCode() const override { return errorCode_; }
  int64_t HTTPStatusCode() const { return httpStatusCode_; }
  // Body bytes of the current response received so far (in memory or file).
  int64_t BytesReceived() const { return currentLength_; }
  // The last response's headers; none before its header block, or when the
  // block held no header line.
  HeadersPtr PageHeaders() const;

  // Requests. Asynchronous forms return once the connection is started;
  // synchronous forms (with a time-out in seconds, 0 or less for none) return
  // the body (empty when the request failed before its connection stood),
  // true exactly when ErrorCode() is 0, or the response headers.
  void Get(const std::string& url);
  void Get(const std::string& url, const FilePtr& file);
  bool Get(const std::string& url, const FilePtr& file, int64_t timeoutSeconds);
  std::string Get(const std::string& url, int64_t timeoutSeconds) override;
  void GetHeaders(const std::string& url);
  HeadersPtr GetHeaders(const std::string& url, int64_t timeoutSeconds);
  void Post(const std::string& url);
  void Post(const std::string& url, const FilePtr& file);
  bool Post(const std::string& url, const FilePtr& file, int64_t timeoutSeconds);
  std::string Post(const std::string& url, int64_t timeoutSeconds) override;
  void SendRequest(const std::string& method, const std::string& url);
  void SendRequest(const std::string& method, const std::string& url, const FilePtr& file);
  bool SendRequest(const std::string& method, const std::string& url, const FilePtr& file,
                   int64_t timeoutSeconds);
  std::string SendRequest(const std::string& method, const std::string& url,
                          int64_t timeoutSeconds);

  // Where Digest answers take their client nonces; the default is the
  // operating system's secure random source. Tests install a fixed one.
  void SetNonceSource(std::function<std::string()> source) {
    authenticator_.nonceSource = std::move(source);
  }

  // Tools of the client, public for authentication and tests.
  // URL-string encoding: "%&=,/\][{}`~-_()*^$#!+;<>", CR and LF become "%XX"
  // (upper-case hex), a blank "+"; everything else passes unchanged.
  static std::string EncodeURLString(std::string_view text);
  // Each byte as two lower-case hexadecimal digits.
  static std::string EncodeHex(std::string_view text);

 protected:
  void Event_Connected() override;
  void Event_DataAvailable() override;
  void Event_Error() override;
  void Event_SendComplete(bool userAborted) override;
  void Event_SendProgress(int64_t bytesSent, int64_t bytesLeft) override;

 private:
  // Request side.
  bool StartRequest(const std::string& url, const std::string& method, const FilePtr& file);
  bool DoConnect(const std::string& url, const std::string& method, FilePtr file);
  void AbandonConnection();
  void InitializeRequestHeaders();
  void ParseURL(const std::string& url);
  void SendRequestText(const std::string& method);
  void SendConnectText();
  bool TakeTunnelAnswer();
  void SetOwnHeader(const std::string& name, const std::string& value);
  bool RequestIsUnsafe(const std::string& method, const std::string& target) const;
  std::string SyncBody(const std::string& method, const std::string& url, int64_t timeoutSeconds);
  bool SyncToFile(const std::string& method, const std::string& url, const FilePtr& file,
                  int64_t timeoutSeconds);

  // Reception.
  void HandleNewData();
  void HandleOneArrival();
  bool TakeHeaders();
  void EndOfConnection();
  void ProcessData(std::string_view data, size_t consumed);
  void ProcessPage();
  void ReservePage();
  bool TakePage(std::string& body);
  void ResetVariables();
  bool SetAuthentication(const std::string& kind);
  void SetError(int64_t code);
  void FailConnection(int64_t code);
  bool IsHead() const;

  // User code. RaiseEvent runs a handler and keeps what it throws; a step
  // (a request call, or an event of the socket) rethrows or reports it once
  // the client is consistent again.
  template <typename F>
  void RaiseEvent(F&& handler);
  enum class Thrown { kRethrow, kReport };
  template <typename F>
  auto RunStep(Thrown thrown, F&& work);

  // Synchronous wait and download file.
  void WaitForPage();
  bool SetDownloadFile(const FilePtr& file);
  bool OpenDownloadStream();
  bool KillDownloadStream();

  int64_t errorCode_ = 0;
  bool synchronous_ = false;
  bool threadProtection_ = false;
  int64_t timeoutSeconds_ = 0;
  std::string authenticationKey_;
  bool connectionValid_ = false;
  int64_t currentLength_ = 0;
  int64_t defaultPort_ = 80;
  FilePtr downloadFile_;
  std::unique_ptr<BinaryStream> downloadStream_;
  std::string httpAction_;
  int64_t httpStatusCode_ = 0;
  PageBuffer page_;  // the body in memory
  // A reservation left unused by more than this is given back with the page.
  static constexpr size_t kKeepUnusedReservation = 1 << 20;
  bool pageComplete_ = false;
  HeadersPtr pageHeaders_;
  std::string path_;
  std::string postContent_;
  std::string postContentType_;
  std::string processingURL_;
  std::string proxyAuthenticationKey_;
  std::string server_;
  int64_t totalLength_ = 0;
  bool secure_ = false;  // the current URL is https
  // Where an https request through a proxy is: the CONNECT request is to be
  // sent, its answer awaited, or the tunnel stands (TLS inside).
  enum class Tunnel { kNone, kSendConnect, kAwaitAnswer, kOpen } tunnel_ = Tunnel::kNone;
  std::string tunnelTarget_;                 // "host:port" of the CONNECT request
  std::optional<TLSOptions> tunnelOptions_;  // TLS once the tunnel stands

  // Bookkeeping of our own, not part of the page state users see.
  uint64_t generation_ = 0;        // bumped whenever a request drops its connection
  bool requestConnected_ = false;  // the current request's connection was reported
  bool connectionEnded_ = false;   // the server ended the current connection
  Authenticator authenticator_;    // nonce counts and the last server nonce
  // The last credentials given for each side, and whether the current request
  // carried them: a repeated request through an authenticating proxy to a
  // protected page needs both.
  struct Answer {
    std::string scheme;
    std::string user;
    std::string password;
    Dictionary params;
  };
  std::optional<Answer> serverAnswer_;
  std::optional<Answer> proxyAnswer_;
  bool sentServerCredentials_ = false;
  bool sentProxyCredentials_ = false;
  uint64_t busyGeneration_ = 0;    // the connection whose data HandleNewData is taking
  bool arrivedWhileBusy_ = false;  // data came for it meanwhile
  ResponseParser parser_;          // the current response, as far as it has arrived
  bool responseStarted_ = false;   // a byte of the answer arrived on this connection
  int64_t portSetByClient_ = 0;    // the Port this client set last (from a URL or the proxy)
  // "user:password" from the URL, and whether this request used them.
  std::optional<std::pair<std::string, std::string>> urlCredentials_;
  bool usedURLCredentials_ = false;
  bool retriedStale_[2] = {false, false};  // server, proxy: a stale nonce was retried
  int stepDepth_ = 0;                      // RunStep calls under way
  std::exception_ptr thrown_;              // the first exception of a handler in this step
};

}  // namespace zelborfm
