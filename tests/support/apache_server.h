#pragma once
// A real Apache httpd on a free loopback port, configured in a temporary
// folder: static files, a CGI script that echoes the request body, and two
// protected folders, /basic/ (Basic) and /digest/ (Digest), both for the
// user "zelbor" with the password "s3cret". Ends with the object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {

class ApacheServer {
 public:
  static constexpr const char* kUser = "zelbor";
  static constexpr const char* kPassword = "s3cret";
  static constexpr const char* kBasicRealm = "ZelborFM Basic";
  static constexpr const char* kDigestRealm = "ZelborFM Digest";

  // Throws when Apache cannot be started.
  ApacheServer();
  ~ApacheServer();

  static bool Available();
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path (which starts with "/").
  std::string URL(const std::string& path) const;
  // Writes a file under the document root (folders are created); path starts with "/".
  void AddFile(const std::string& path, const std::string& content) const;
  std::string ErrorLog() const;
  // One line a request: "request line|Authorization header|status".
  std::string AccessLog() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Tests that share one Apache for their suite; skipped where it is not installed.
class ApacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ApacheServer::Available()) server_ = std::make_unique<ApacheServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Apache httpd is not installed";
  }
  static inline std::unique_ptr<ApacheServer> server_;
};

}  // namespace zelborfm::testing
