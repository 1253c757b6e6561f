// The TLS session on OpenSSL, built as the module libzelborfm_tls.so: the only
// code of ours that links libssl and libcrypto. It links nothing else of ours,
// so the program's own copies of our globals stay the only ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "net/tls_session.h"

namespace zelborfm {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A BIO over the non-blocking descriptor that sends with MSG_NOSIGNAL: a peer
// that goes away must not raise SIGPIPE in the whole process.
int SocketBioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  for (;;) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

int SocketBioRead(BIO* bio, char* data, size_t size, size_t* readBytes) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  for (;;) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      *readBytes = static_cast<size_t>(n);
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    *readBytes = 0;
    return 0;  // 0 bytes without a retry flag: the stream ended
  }
}

long SocketBioCtrl(BIO* /*bio*/, int cmd, long /*num*/, void* /*ptr*/) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zelborfm socket");
    BIO_meth_set_write_ex(m, SocketBioWrite);
    BIO_meth_set_read_ex(m, SocketBioRead);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

// The host without the brackets of an IPv6 literal.
std::string BareHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Each refusal of the certificate has its code: the caller tells "install
// the CA" from "wrong host" from "renew the certificate".
int64_t VerifyErrorCode(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kSocketTLSNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kSocketTLSExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kSocketTLSUnknownIssuer;
    default:
      return kSocketTLSBadCertificate;
  }
}

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class OpenSSLSession final : public internal::TLSSession {
 public:
  // False when OpenSSL could not set the session up.
  bool Begin(int fd, const TLSOptions& options) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return false;
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // A renegotiation would make a write wait for a read: none is wanted.
    SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx_.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!options.insecure) {
      if (!options.caFile.empty() || !options.caFolder.empty()) {
        // A file or folder that cannot be read leaves the store empty: every
        // certificate is then refused as of an unknown issuer.
        SSL_CTX_load_verify_locations(
            ctx_.get(), options.caFile.empty() ? nullptr : options.caFile.c_str(),
            options.caFolder.empty() ? nullptr : options.caFolder.c_str());
      } else {
        SSL_CTX_set_default_verify_paths(ctx_.get());  // honours SSL_CERT_FILE and SSL_CERT_DIR
      }
      ERR_clear_error();
    }
    SSL_CTX_set_verify(ctx_.get(), options.insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_) return false;
    BIO* bio = BIO_new(SocketBioMethod());
    if (!bio) return false;
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    SSL_set_bio(ssl_.get(), bio, bio);
    const std::string host = BareHost(options.hostName);
    if (IsAddressLiteral(host)) {
      // An address is checked against the certificate's IP entries; SNI
      // carries names only.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
      SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl_.get(), host.c_str());
    }
    SSL_set_connect_state(ssl_.get());
    return true;
  }

  Handshake HandshakeStep(int64_t* failCode) override {
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_.get());
    if (rc == 1) return Handshake::kDone;
    const int err = SSL_get_error(ssl_.get(), rc);
    if (err == SSL_ERROR_WANT_READ) return Handshake::kWantRead;
    if (err == SSL_ERROR_WANT_WRITE) return Handshake::kWantWrite;
    const long verify = SSL_get_verify_result(ssl_.get());
    ERR_clear_error();
    *failCode = verify != X509_V_OK ? VerifyErrorCode(verify) : kSocketTLSHandshakeFailed;
    return Handshake::kFailed;
  }

  ReadResult Read(char* into, size_t limit) override {
    ReadResult result;
    while (result.bytes < limit) {
      size_t n = 0;
      ERR_clear_error();
      const int rc = SSL_read_ex(ssl_.get(), into + result.bytes,
                                 std::min(kReadChunk, limit - result.bytes), &n);
      if (rc == 1) {
        result.bytes += n;
        continue;
      }
      const int err = SSL_get_error(ssl_.get(), 0);
      if (err == SSL_ERROR_WANT_READ) break;
      if (err == SSL_ERROR_WANT_WRITE) {
        result.wantWrite = true;  // a key update wants to go out first
        break;
      }
      // close_notify ends the stream as a TCP close does; anything else is a cut.
      result.endCode = err == SSL_ERROR_ZERO_RETURN ? kSocketLostConnection : kSocketTLSCutShort;
      ERR_clear_error();
      break;
    }
    return result;
  }

  Write Send(std::string_view bytes, size_t* written) override {
    ERR_clear_error();
    if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), written) == 1) return Write::kWritten;
    const int err = SSL_get_error(ssl_.get(), 0);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) return Write::kRetry;
    return Write::kFailed;
  }

  bool Pending() const override { return SSL_pending(ssl_.get()) > 0; }

 private:
  // The session goes before its context.
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
};

}  // namespace
}  // namespace zelborfm

// The module's one export; null when OpenSSL cannot set a session up.
extern "C" __attribute__((visibility("default"))) zelborfm::internal::TLSSession*
zelborfm_make_tls_session_v1(int fd, const zelborfm::TLSOptions& options) {
  auto session = std::make_unique<zelborfm::OpenSSLSession>();
  if (!session->Begin(fd, options)) return nullptr;
  return session.release();
}
