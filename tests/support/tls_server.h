#pragma once
// A real nginx serving HTTPS on a free loopback port, with a throw-away CA
// that the `openssl` command makes in a temporary folder. One port, the
// certificate chosen by SNI:
//   localhost, good.test, 127.0.0.1 (and any other name): signed by the CA
//   beta.test:    signed by the CA, its own certificate (SNI tests)
//   expired.test: signed by the CA, valid only in 2020
//   self.test:    self-signed, not from the CA
// Ends with the object.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {

class TLSServer {
 public:
  // /protected/page.txt asks for Basic credentials of this user.
  static constexpr const char* kUser = "zelbor";
  static constexpr const char* kPassword = "s3cret";
  static constexpr const char* kRealm = "ZelborFM TLS";

  // Throws when the certificates cannot be made or nginx cannot be started.
  TLSServer();
  ~TLSServer();

  static bool Available();
  int Port() const { return port_; }
  // The CA's certificate (PEM) and a hashed folder holding it.
  std::string CAFile() const { return dir_.File("ca.pem"); }
  std::string CAFolder() const { return dir_.File("cadir"); }
  // The certificate and key of "good.test" (localhost, 127.0.0.1), for
  // servers of a test's own.
  std::string CertFile() const { return dir_.File("good.pem"); }
  std::string KeyFile() const { return dir_.File("good.key"); }
  // Puts a file under the document root (path starts with "/").
  void AddFile(const std::string& path, const std::string& content);
  // A file of `size` bytes of a repeating pattern (no memory of that size).
  void AddLargeFile(const std::string& path, int64_t size);
  std::string Root() const { return dir_.File("www"); }
  std::string URL(const std::string& host, const std::string& path) const;
  std::string Log() const;

 private:
  void MakeCertificates();
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zelborfm::testing
