#include "platform/tcp_socket.h"

#include <utility>

namespace zelborfm {

namespace {
// A drained receive buffer that grew beyond this gives its memory back.
constexpr size_t kKeepCapacity = 1 << 20;
}  // namespace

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
    default:
      return "unknown socket error";
  }
}

TCPSocket::TCPSocket() : TCPSocket(nullptr) {}

TCPSocket::TCPSocket(std::unique_ptr<SocketTransport> transport)
    : transport_(transport ? std::move(transport) : MakeNetworkTransport()) {}

TCPSocket::~TCPSocket() {
  if (transport_) transport_->Shut();
}

void TCPSocket::Connect() {
  // A new connection replaces the old one without a word from it.
  transport_->Shut();
  connected_ = false;
  lastErrorCode_ = kSocketNoError;
  transport_->Open(this, Address, Port);
}

void TCPSocket::Close() {
  transport_->Shut();
  connected_ = false;
}

void TCPSocket::Purge() {
  buffer_.clear();
  readPos_ = 0;
  if (buffer_.capacity() > kKeepCapacity) std::string().swap(buffer_);
}

void TCPSocket::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  transport_->Send(bytes);
}

std::string_view TCPSocket::Lookahead() const { return std::string_view(buffer_).substr(readPos_); }

std::string TCPSocket::Read(int64_t count) {
  const size_t available = buffer_.size() - readPos_;
  size_t n = available;
  if (count > 0 && static_cast<uint64_t>(count) < available) n = static_cast<size_t>(count);
  std::string out = buffer_.substr(readPos_, n);
  // Reading from the front only moves an offset; the bytes are dropped when
  // everything is read or on the next arrival (see TransportData).
  readPos_ += n;
  if (readPos_ == buffer_.size()) Purge();
  return out;
}

std::string TCPSocket::ReadAll() { return Read(0); }

int64_t TCPSocket::BytesAvailable() const {
  return static_cast<int64_t>(buffer_.size() - readPos_);
}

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

void TCPSocket::TransportConnected() {
  connected_ = true;
  Event_Connected();
}

void TCPSocket::TransportData(std::string_view bytes) {
  if (bytes.empty()) return;
  // Compact once the consumed front is at least as large as what is left, so
  // each byte is moved a bounded number of times.
  if (readPos_ > 0 && readPos_ >= buffer_.size() - readPos_) {
    buffer_.erase(0, readPos_);
    readPos_ = 0;
  }
  buffer_.append(bytes);
  Event_DataAvailable();
}

void TCPSocket::TransportFailed(int64_t code) {
  connected_ = false;
  lastErrorCode_ = code;
  Event_Error();
}

void TCPSocket::TransportSent() { Event_SendComplete(false); }

}  // namespace zelborfm
