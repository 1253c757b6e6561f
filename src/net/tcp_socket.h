#pragma once
// A non-blocking TCP stream socket with an asynchronous host-name lookup.
//
// Events reach the socket in two ways: from the application's event loop (when
// a QCoreApplication exists, readiness arrives through socket notifiers) and
// from Poll, which waits on this socket (or its connection attempts) and its
// lookup only. Every event is
// raised on the calling thread, one at a time.
//
// A subclass handles the events by overriding the Event_* methods; a plain
// user sets the optional callbacks of the same names, which the default
// Event_* methods call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_queue.h"

namespace zelborfm {

// Values of LastErrorCode. They never collide with the HTTP client's own
// codes (0, 1, -1 and the small positive ones it adds).
enum SocketError : int64_t {
  kSocketNoError = 0,
  kSocketOpenFailed = 100,         // no socket could be created
  kSocketLostConnection = 102,     // the connection ended: the peer closed or reset it
  kSocketNameNotResolved = 103,    // the host name has no address
  kSocketConnectionRefused = 104,  // nothing listens at the address and port
  kSocketConnectTimedOut = 105,    // the peer did not answer the connection attempt
  kSocketInvalidAddress = 106,     // empty or malformed address
  kSocketInvalidPort = 107,        // port outside 1..65535
  kSocketUnreachable = 108,        // no route to the host or network
  kSocketWriteFailed = 109,        // sending failed on an established connection
  // TLS (the connect's time-out covers the handshake too: kSocketConnectTimedOut).
  kSocketTLSHandshakeFailed = 111,  // no TLS session: the peer does not speak it, or no
                                    // version or cipher both sides accept
  kSocketTLSUnknownIssuer = 112,    // the certificate chain does not lead to a trusted CA
  kSocketTLSNameMismatch = 113,     // the certificate is not for the host name or address
  kSocketTLSExpired = 114,          // the certificate is expired or not yet valid
  kSocketTLSBadCertificate = 115,   // any other failed check of the certificate
  // The TLS stream ended without the peer's close_notify: a cut, which a
  // reader of a length-delimited body must not take for its end.
  kSocketTLSCutShort = 116,
};

// True for the codes that say the server's certificate was not accepted.
inline bool IsCertificateError(int64_t code) {
  return code >= kSocketTLSUnknownIssuer && code <= kSocketTLSBadCertificate;
}

// How a connection is secured: TLS 1.2 or 1.3, the certificate checked against
// the trust store (the system's, honouring SSL_CERT_FILE and SSL_CERT_DIR, or
// the given file and folder), the host name or address and the validity period.
struct TLSOptions {
  std::string hostName;   // the server's name or address literal (brackets allowed): SNI and check
  std::string caFile;     // PEM bundle of trusted CAs; with caFolder, replaces the system's store
  std::string caFolder;   // OpenSSL hashed folder of trusted CAs
  bool insecure = false;  // no check of the certificate at all (still encrypted)
};

// Describes a socket error code in words ("connection refused").
const char* SocketErrorText(int64_t code);

// What carries the bytes: a real network connection, or a script in tests and
// fuzzing. The socket drives it; the transport reports through the sink.
class SocketTransport {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void TransportConnected() = 0;
    // Received bytes go straight into the sink's own buffer: ReceiveSpace
    // gives room for at least size bytes (valid until the next call), the
    // transport reads into it and reports with TransportReceived how many
    // of them it wrote, so no byte is copied between a read buffer and the
    // socket's.
    virtual char* ReceiveSpace(size_t size) = 0;
    virtual void TransportReceived(size_t count) = 0;
    // For bytes that are in memory already (scripted transports).
    void TransportData(std::string_view bytes);
    // The connection failed (before it stood) or ended; code is a SocketError.
    virtual void TransportFailed(int64_t code) = 0;
    virtual void TransportSent() = 0;  // everything handed to Send is out
    // Some of what was handed to Send went out: bytesSent since the last
    // report, bytesLeft still queued. Raised before TransportSent too.
    virtual void TransportSendProgress(int64_t /*bytesSent*/, int64_t /*bytesLeft*/) {}
  };
  virtual ~SocketTransport() = default;
  virtual void Open(Sink* sink, const std::string& address, int64_t port) = 0;
  virtual void Send(std::string_view bytes) = 0;
  virtual int64_t BytesLeftToSend() const = 0;
  virtual void Shut() = 0;  // ends the connection without reporting
  // Secures the connection with TLS. Before the connection stands (after
  // Open), TransportConnected waits for the TLS session; on a connection that
  // stands (a proxy's tunnel), the handshake starts and TransportConnected
  // follows again once it is done. Nothing handed to Send goes out before the
  // certificate is accepted. False when this transport cannot do TLS.
  virtual bool StartTLS(const TLSOptions& /*options*/) { return false; }
  // Does the pending work; waits up to maxWaitMs for something to happen and
  // returns once it has reported something.
  virtual void Poll(int maxWaitMs) = 0;
};

class TCPSocket : protected SocketTransport::Sink {
 public:
  // The slice that Poll waits at most when nothing happens.
  static constexpr int kPollSliceMs = 50;
  // The most a socket takes from its connection at once: its buffer grows
  // only by what its user leaves unread, one bounded step at a time.
  static constexpr size_t kMaxReceiveBytes = 256 * 1024;

  TCPSocket();
  explicit TCPSocket(std::unique_ptr<SocketTransport> transport);
  ~TCPSocket() override;
  TCPSocket(const TCPSocket&) = delete;
  TCPSocket& operator=(const TCPSocket&) = delete;

  // Where the next Connect goes: a host name, an IPv4 or an IPv6 address
  // (with or without brackets).
  std::string Address;
  int64_t Port = 0;

  // When set, the next Connect secures its connection with TLS (Connected
  // follows once the certificate is accepted); unset, it is plain TCP.
  std::optional<TLSOptions> TLS;

  // Starts connecting and returns at once; Connected or Error follows, never
  // from inside Connect. A connection that still stands ends silently first.
  // With TLS set on a transport that cannot do it (a test double), the
  // connection ends at once and nothing is sent.
  void Connect();
  // Starts TLS (with the TLS field's options) on the connection that stands,
  // a proxy's tunnel: Connected follows again once the session stands.
  void StartTLS();
  // Ends the connection. Raises no event; no event of that connection follows.
  // Received bytes stay readable until Purge.
  void Close();
  // Drops every received byte not yet read.
  void Purge();
  // Sends what the connection takes at once and queues the rest, in order;
  // SendComplete follows (from the loop or Poll) when nothing is left.
  void Write(std::string_view bytes);

  // All received, unread bytes; none removed. The view is valid until the next
  // call that changes the buffer.
  std::string_view Lookahead() const;
  // Removes and returns the first count bytes, or all if fewer are buffered.
  // A count of zero or less returns everything buffered.
  std::string Read(int64_t count);
  std::string ReadAll();
  // Removes the first count bytes without copying them (all when fewer are
  // buffered; nothing for zero or less): what a reader of Lookahead took.
  void Consume(int64_t count);
  int64_t BytesAvailable() const;
  int64_t BytesLeftToSend() const;

  bool IsConnected() const { return connected_; }
  int64_t LastErrorCode() const { return lastErrorCode_; }

  // Does the socket's pending work and raises its due events before it
  // returns; waits up to maxWaitMs for the socket to become ready (or for its
  // next connection attempt to be due). Handles no other events of the
  // application.
  void Poll(int maxWaitMs = kPollSliceMs);

  // Name servers for the host-name lookups of sockets that connect from now
  // on, as "host[:port]" entries separated by commas ("127.0.0.1:5353,[::1]:53").
  // Without them (or after an empty call) the environment variable
  // ZELBORFM_DNS_SERVERS gives them in the same form, for tests and for
  // self-hosting; without both the system's servers answer.
  static void SetResolverServers(std::string servers);
  // How long a connect may take once the host's addresses are known, over all
  // its addresses together; then the attempts still in flight end and Error
  // follows with kSocketConnectTimedOut (or with the more telling failure of
  // an address that refused). The addresses are tried staggered, 250 ms apart
  // (at once after a failure), alternating IPv6 and IPv4, and the first
  // connection that stands is kept. Default 20 seconds; tests shorten it.
  static void SetConnectTimeout(int milliseconds);

  // Optional handlers, called by the default Event_* methods.
  std::function<void()> Connected;
  std::function<void()> DataAvailable;
  std::function<void()> Error;
  std::function<void(bool userAborted)> SendComplete;
  // Bytes that went out since the last report, and bytes still queued; from
  // the loop or Poll, as a large write drains (the last with 0 left).
  std::function<void(int64_t bytesSent, int64_t bytesLeft)> SendProgress;

 protected:
  virtual void Event_Connected();
  virtual void Event_DataAvailable();
  virtual void Event_Error();
  virtual void Event_SendComplete(bool userAborted);
  virtual void Event_SendProgress(int64_t bytesSent, int64_t bytesLeft);

  // SocketTransport::Sink
  void TransportConnected() override;
  char* ReceiveSpace(size_t size) override;
  void TransportReceived(size_t count) override;
  void TransportFailed(int64_t code) override;
  void TransportSent() override;
  void TransportSendProgress(int64_t bytesSent, int64_t bytesLeft) override;

 private:
  std::unique_ptr<SocketTransport> transport_;
  ByteQueue buffer_;  // received, unread bytes
  bool connected_ = false;
  int64_t lastErrorCode_ = 0;
};

// A transport over the network: c-ares for the lookup, a non-blocking socket.
std::unique_ptr<SocketTransport> MakeNetworkTransport();

}  // namespace zelborfm
