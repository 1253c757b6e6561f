#pragma once
// A real Squid proxy on a free loopback port, configured in a temporary
// folder, without authentication or asking for Basic or Digest proxy
// credentials of the user "zelbor" with the password "s3cret". Ends with the
// object.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {

class SquidServer {
 public:
  enum class Auth { kNone, kBasic, kDigest };
  static constexpr const char* kUser = "zelbor";
  static constexpr const char* kPassword = "s3cret";
  static constexpr const char* kRealm = "ZelborFM Proxy";

  // Throws when Squid cannot be started.
  explicit SquidServer(Auth auth);
  ~SquidServer();

  static bool Available();
  int Port() const { return port_; }
  std::string Log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zelborfm::testing
