/*
 * Implements TCPSocket as a thin owner of a SocketTransport: Connect, StartTLS, Close, Write and
 * Poll go straight to the transport, which reports back through the Sink overrides. Those
 * overrides update connected_, lastErrorCode_ and the queue of received bytes, then raise the
 * virtual Event_* methods, whose defaults call the optional handlers. Received bytes stay queued
 * until Read, Consume or Purge removes them.
 */
#include "net/tcp_socket.h"

#include <cstring>
#include <utility>

namespace zelborfm {

const char* SocketErrorText(int64_t code) {
  switch (code) {
    case kSocketNoError:
      return "no error";
    case kSocketOpenFailed:
      return "socket could not be opened";
    case kSocketLostConnection:
      return "connection lost";
    case kSocketNameNotResolved:
      return "host name not resolved";
    case kSocketConnectionRefused:
      return "connection refused";
    case kSocketConnectTimedOut:
      return "connection timed out";
    case kSocketInvalidAddress:
      return "invalid address";
    case kSocketInvalidPort:
      return "invalid port";
    case kSocketUnreachable:
      return "host unreachable";
    case kSocketWriteFailed:
      return "sending failed";
    case kSocketTLSHandshakeFailed:
      return "TLS handshake failed";
    case kSocketTLSUnknownIssuer:
      return "certificate not trusted: unknown issuer";
    case kSocketTLSNameMismatch:
      return "certificate not trusted: name mismatch";
    case kSocketTLSExpired:
      return "certificate not trusted: expired or not yet valid";
    case kSocketTLSBadCertificate:
      return "certificate not trusted";
    case kSocketTLSCutShort:
      return "TLS connection cut without close_notify";
    default:
      return "unknown socket error";
  }
}

TCPSocket::TCPSocket() : TCPSocket(nullptr) {}

// A null transport is replaced by the network one, so the other methods call through transport_
// without checking it.
TCPSocket::TCPSocket(std::unique_ptr<SocketTransport> transport)
    : transport_(transport ? std::move(transport) : MakeNetworkTransport()) {}

TCPSocket::~TCPSocket() {
  if (transport_) transport_->Shut();
}

void TCPSocket::Connect() {
  // A new connection replaces the old one without a word from it.
  transport_->Shut();
  // Reset before Open so nothing from the replaced connection shows through IsConnected or
  // LastErrorCode.
  connected_ = false;
  lastErrorCode_ = kSocketNoError;
  transport_->Open(this, Address, Port);
  // A transport that cannot do TLS is shut at once and silently, rather than carrying the
  // connection in plain text.
  if (TLS && !transport_->StartTLS(*TLS)) transport_->Shut();
}

void TCPSocket::StartTLS() {
  // Without TLS options, or when the transport refuses, the tunnel is shut and no Error event is
  // raised.
  if (!TLS || !transport_->StartTLS(*TLS)) {
    transport_->Shut();
    connected_ = false;
  }
}

void TCPSocket::Close() {
  transport_->Shut();
  connected_ = false;
}

void TCPSocket::Purge() { buffer_.Clear(); }

void TCPSocket::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  transport_->Send(bytes);
}

std::string_view TCPSocket::Lookahead() const { return buffer_.View(); }

std::string TCPSocket::Read(int64_t count) {
  const std::string_view available = buffer_.View();
  size_t n = available.size();
  // With 10 bytes buffered, count 4 takes 4, count 20 takes 10, and count 0 or -1 takes all 10.
  if (count > 0 && static_cast<uint64_t>(count) < n) n = static_cast<size_t>(count);
  // Copied before Consume, since the view points into the buffer that Consume changes.
  std::string out(available.substr(0, n));
  buffer_.Consume(n);
  return out;
}

void TCPSocket::Consume(int64_t count) {
  if (count > 0) buffer_.Consume(static_cast<size_t>(count));
}

std::string TCPSocket::ReadAll() { return Read(0); }

int64_t TCPSocket::BytesAvailable() const { return static_cast<int64_t>(buffer_.Size()); }

int64_t TCPSocket::BytesLeftToSend() const { return transport_->BytesLeftToSend(); }

void TCPSocket::Poll(int maxWaitMs) { transport_->Poll(maxWaitMs); }

// The handlers are copied before the call: a handler may replace itself or
// destroy the socket that holds it.
void TCPSocket::Event_Connected() {
  if (auto handler = Connected) handler();
}

void TCPSocket::Event_DataAvailable() {
  if (auto handler = DataAvailable) handler();
}

void TCPSocket::Event_Error() {
  if (auto handler = Error) handler();
}

void TCPSocket::Event_SendComplete(bool userAborted) {
  if (auto handler = SendComplete) handler(userAborted);
}

void TCPSocket::Event_SendProgress(int64_t bytesSent, int64_t bytesLeft) {
  if (auto handler = SendProgress) handler(bytesSent, bytesLeft);
}

void TCPSocket::TransportConnected() {
  // Set before the event so a Connected handler already sees IsConnected as true.
  connected_ = true;
  Event_Connected();
}

void SocketTransport::Sink::TransportData(std::string_view bytes) {
  if (bytes.empty()) return;
  // Empty input returns early, so ReceiveSpace is never asked for zero bytes. Otherwise the bytes
  // are copied into that space and committed.
  std::memcpy(ReceiveSpace(bytes.size()), bytes.data(), bytes.size());
  TransportReceived(bytes.size());
}

char* TCPSocket::ReceiveSpace(size_t size) { return buffer_.Prepare(size); }

void TCPSocket::TransportReceived(size_t count) {
  // A zero count commits nothing and raises no DataAvailable.
  if (count == 0) return;
  buffer_.Commit(count);
  Event_DataAvailable();
}

void TCPSocket::TransportFailed(int64_t code) {
  // State is stored before the event so an Error handler can read LastErrorCode and IsConnected.
  connected_ = false;
  lastErrorCode_ = code;
  Event_Error();
}

// This path always reports userAborted as false.
void TCPSocket::TransportSent() { Event_SendComplete(false); }

void TCPSocket::TransportSendProgress(int64_t bytesSent, int64_t bytesLeft) {
  Event_SendProgress(bytesSent, bytesLeft);
}

}  // namespace zelborfm
