// The tool over HTTPS: curl's --cacert, --capath and -k, and its exit
// statuses for certificate problems (60), other handshake failures (35) and
// schemes it does not speak (1), against nginx with a throw-away CA.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dns_server.h"
#include "support/run_capture.h"
#include "support/scripted_server.h"
#include "support/squid_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace zelborfm::testing {
namespace {

// Each test gets a new TLSServer, a name server that sends the four test host names to loopback,
// and a temporary folder. The members are built in declaration order (dns_, server_, dir_) and
// destroyed in reverse, after TearDown has run.
class ToolTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp skips the test body, so no case below runs without a TLS server.
    if (!TLSServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
    server_ = std::make_unique<TLSServer>();
    for (const char* name : {"good.test", "expired.test", "self.test", "wrong.test"})
      dns_.AddA(name, "127.0.0.1");
    // The tool's lookups go to the test's name server; no proxy from outside.
    ::setenv("ZELBORFM_DNS_SERVERS", dns_.Servers().c_str(), 1);
    // Without this, a proxy set in the outer environment could carry the requests and change the
    // exit statuses. The proxy test later names its proxy explicitly with -x.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(proxy);
  }
  // Only the DNS variable is removed here; the proxy variables cleared in SetUp stay unset for the
  // rest of the process.
  void TearDown() override { ::unsetenv("ZELBORFM_DNS_SERVERS"); }

  // args is taken by value, so putting the tool's path in front as argv[0] leaves the caller's
  // vector untouched.
  static Captured Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ZELBORFM_HTTP_TOOL);
    return RunCapture(args);
  }

  TestDnsServer dns_;
  std::unique_ptr<TLSServer> server_;
  TempDir dir_;
};

TEST_F(ToolTLSTest, VerificationAndItsExitStatuses) {
  ScriptedServer plain({ServerScript().Send("HTTP/1.0 200 OK\r\n\r\nplain").Close()});
  const std::string ca = server_->CAFile();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;    // standard output on success
    std::string words;  // in standard error on failure
  };
  // Each row checks one of two things: stdout when the status is 0, or a word in stderr otherwise.
  // Without --cacert, good.test fails with 60 because the throw-away CA is not trusted by default.
  // With -k or --insecure, the self-signed and expired certificates both give 0.
  const std::vector<Case> cases = {
      {{"--cacert", ca, server_->URL("good.test", "/")}, 0, "secure\n", ""},
      {{"--async", "--cacert", ca, server_->URL("good.test", "/")}, 0, "secure\n", ""},
      {{"--capath", server_->CAFolder(), server_->URL("good.test", "/")}, 0, "secure\n", ""},
      {{server_->URL("good.test", "/")}, 60, "", "unknown issuer"},
      {{"--cacert", ca, server_->URL("wrong.test", "/")}, 60, "", "name mismatch"},
      {{"--cacert", ca, server_->URL("expired.test", "/")}, 60, "", "expired"},
      {{"--async", "--cacert", ca, server_->URL("self.test", "/")}, 60, "", "unknown issuer"},
      {{"-k", server_->URL("self.test", "/")}, 0, "secure\n", ""},
      {{"--insecure", server_->URL("expired.test", "/")}, 0, "secure\n", ""},
      {{"https://127.0.0.1:" + std::to_string(plain.Port()) + "/"}, 35, "", "handshake"},
      {{"ftp://127.0.0.1:" + std::to_string(plain.Port()) + "/"}, 1, "", "scheme"},
  };
  for (const Case& c : cases) {
    const Captured r = Tool(c.args);
    // Labels a failure by its URL and its first argument. For a single-argument row, both parts
    // are the same URL.
    const std::string what = c.args.back() + " " + c.args.front();
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    if (c.status == 0)
      EXPECT_EQ(r.out, c.out) << what;
    else
      EXPECT_NE(r.err.find(c.words), std::string::npos) << what << ": " << r.err;
  }
}

TEST_F(ToolTLSTest, ToAFileAndThroughAProxy) {
  // -o writes the body into the temporary folder instead of stdout, and -s keeps progress output
  // out of stderr.
  const std::string out = dir_.File("page");
  Captured r =
      Tool({"-s", "-o", out, "--cacert", server_->CAFile(), server_->URL("good.test", "/")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadTextFile(out), "secure\n");

  // The file half of this test has already run its checks; only the proxy half needs squid.
  if (!SquidServer::Available()) GTEST_SKIP() << "squid missing";
  SquidServer squid(SquidServer::Auth::kDigest);
  // -x points the tool at the local squid, and -U sends the user and password for its digest
  // authentication.
  r = Tool({"-v", "-x", "127.0.0.1:" + std::to_string(squid.Port()), "-U",
            std::string(SquidServer::kUser) + ":" + SquidServer::kPassword, "--cacert",
            server_->CAFile(), server_->URL("127.0.0.1", "/")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secure\n");
  // -v prints the request lines with a "> " prefix on stderr. Finding the CONNECT line to the
  // server's own port proves the TLS went through a tunnel and not straight to nginx.
  EXPECT_NE(r.err.find("> CONNECT 127.0.0.1:" + std::to_string(server_->Port())), std::string::npos)
      << r.err;
}

// The help text must name each TLS option and both of the TLS exit statuses, 60 and 35.
TEST_F(ToolTLSTest, HelpNamesTheTLSOptions) {
  const Captured r = Tool({"--help"});
  for (const char* option : {"--cacert", "--capath", "--insecure", "-k", "60", "35"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace zelborfm::testing
