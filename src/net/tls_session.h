#pragma once
// The TLS layer of the network transport, behind an interface of its own: its
// OpenSSL implementation lives in a module (libzelborfm_tls.so) that is loaded
// on the first TLS connection, so a process that never speaks TLS never maps
// libssl and libcrypto. Internal to src/net; not part of the public API.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "net/tcp_socket.h"

namespace zelborfm::internal {

// One TLS client session over a connected non-blocking descriptor, which it
// reads and writes but never closes. Nothing here waits: each operation says
// what the connection must wait for before it is called again.
class TLSSession {
 public:
  enum class Handshake { kDone, kWantRead, kWantWrite, kFailed };
  enum class Write { kWritten, kRetry, kFailed };

  struct ReadResult {
    size_t bytes = 0;        // decrypted bytes put into the space
    bool wantWrite = false;  // the session has bytes of its own to send first
    int64_t endCode = 0;     // the stream ended: kSocketLostConnection or kSocketTLSCutShort
  };

  virtual ~TLSSession() = default;

  // One step of the handshake; on kFailed, *failCode holds the socket error
  // (a refused certificate has its own code, 112 to 115).
  virtual Handshake HandshakeStep(int64_t* failCode) = 0;
  // Up to limit decrypted bytes.
  virtual ReadResult Read(char* into, size_t limit) = 0;
  // Encrypts and sends a part of bytes; *written says how much (kWritten only).
  virtual Write Send(std::string_view bytes, size_t* written) = 0;
  // Decrypted bytes held inside the session, waiting for room.
  virtual bool Pending() const = 0;
};

// The module's one export. The version is part of the name, so a module of
// another build with another interface is refused by name, not called.
using MakeTLSSessionFunction = TLSSession* (*)(int fd, const TLSOptions& options);
inline constexpr const char* kMakeTLSSessionSymbol = "zelborfm_make_tls_session_v1";

// A session over fd, loading the module on first use (once per process, from
// any thread). Null when the module cannot be loaded (said once on standard
// error) or OpenSSL cannot set the session up: the handshake then fails.
std::unique_ptr<TLSSession> StartTLSSession(int fd, const TLSOptions& options);

}  // namespace zelborfm::internal
