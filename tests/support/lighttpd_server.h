#pragma once
// A real lighttpd on a free loopback port, configured in a temporary folder:
// /index.html open to all, and /digest/ behind Digest authentication with the
// algorithm SHA-256 (as RFC 7616 servers offer it) for the user "zelbor" with
// the password "s3cret". Ends with the object.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {

class LighttpdServer {
 public:
  static constexpr const char* kUser = "zelbor";
  static constexpr const char* kPassword = "s3cret";
  static constexpr const char* kRealm = "ZelborFM SHA-256";

  // Throws when lighttpd cannot be started.
  LighttpdServer();
  ~LighttpdServer();

  static bool Available();
  // Puts a file under the document root (path starts with "/").
  void AddFile(const std::string& path, const std::string& content);
  std::string URL(const std::string& path) const;
  std::string Log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zelborfm::testing
