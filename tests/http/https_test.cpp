// HTTPS against a real nginx with a throw-away CA (support/tls_server.h), the
// faults of a handshake from scripted servers, and CONNECT through Squid.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/http_socket.h"
#include "support/dns_server.h"
#include "support/run_capture.h"
#include "support/scripted_server.h"
#include "support/squid_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;

// Names of the test server's certificates, all on loopback.
class HTTPSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TLSServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
    server_ = std::make_unique<TLSServer>();
    for (const char* name : {"good.test", "beta.test", "expired.test", "self.test", "wrong.test"})
      dns_.AddA(name, "127.0.0.1");
    TCPSocket::SetResolverServers(dns_.Servers());
  }
  void TearDown() override { TCPSocket::SetResolverServers(""); }

  TestDnsServer dns_;
  std::unique_ptr<TLSServer> server_;
};

TEST_F(HTTPSTest, VerificationOutcomes) {
  server_->AddFile("/beta.txt", "beta\n");
  struct Case {
    std::string host;
    bool withCA;
    bool insecure;
    int64_t code;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"good.test", true, false, kHTTPNoError, "secure\n"},
      {"localhost", true, false, kHTTPNoError, "secure\n"},
      {"127.0.0.1", true, false, kHTTPNoError, "secure\n"},  // an address, checked as one
      // Only SNI gets the beta certificate; without it the default one
      // would not name beta.test.
      {"beta.test", true, false, kHTTPNoError, "secure\n"},
      {"good.test", false, false, kSocketTLSUnknownIssuer, ""},  // the system's store
      {"self.test", true, false, kSocketTLSUnknownIssuer, ""},
      {"wrong.test", true, false, kSocketTLSNameMismatch, ""},
      {"expired.test", true, false, kSocketTLSExpired, ""},
      {"self.test", false, true, kHTTPNoError, "secure\n"},
      {"expired.test", false, true, kHTTPNoError, "secure\n"},
  };
  for (const Case& c : cases) {
    HTTPSocket s;
    if (c.withCA) s.CAFile = server_->CAFile();
    s.Insecure = c.insecure;
    EXPECT_EQ(s.Get(server_->URL(c.host, "/index.html"), 20), c.body) << c.host;
    EXPECT_EQ(s.ErrorCode(), c.code) << c.host << ": " << SocketErrorText(s.ErrorCode());
  }
}

TEST_F(HTTPSTest, SNIChoosesTheCertificate) {
  // beta.test's certificate names beta.test only: a verified answer for it
  // shows the server chose by the name the client sent.
  HTTPSocket s;
  s.CAFile = server_->CAFile();
  EXPECT_EQ(s.Get(server_->URL("beta.test", "/"), 20), "secure\n");
  EXPECT_EQ(s.ErrorCode(), 0);
  EXPECT_EQ(s.HTTPStatusCode(), 200);
}

TEST_F(HTTPSTest, TrustFromFolderAndEnvironment) {
  HTTPSocket folder;
  folder.CAFolder = server_->CAFolder();
  EXPECT_EQ(folder.Get(server_->URL("good.test", "/"), 20), "secure\n");
  EXPECT_EQ(folder.ErrorCode(), 0);

  ::setenv("SSL_CERT_FILE", server_->CAFile().c_str(), 1);
  HTTPSocket env;
  EXPECT_EQ(env.Get(server_->URL("good.test", "/"), 20), "secure\n");
  EXPECT_EQ(env.ErrorCode(), 0);
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(HTTPSTest, LargeBodyToFile) {
  constexpr int64_t kSize = 256LL << 20;
  server_->AddLargeFile("/big.bin", kSize);
  TempDir dir;
  auto file = std::make_shared<FolderItem>(dir.File("big.bin"));
  HTTPSocket s;
  s.CAFile = server_->CAFile();
  ASSERT_TRUE(s.Get(server_->URL("good.test", "/big.bin"), file, 60)) << s.ErrorCode();
  const Captured served = RunCapture({"sha256sum", server_->Root() + "/big.bin"});
  const Captured got = RunCapture({"sha256sum", dir.File("big.bin")});
  ASSERT_EQ(served.status, 0);
  EXPECT_EQ(got.out.substr(0, 64), served.out.substr(0, 64));
  EXPECT_EQ(s.BytesReceived(), kSize);
}

TEST_F(HTTPSTest, AsynchronousGet) {
  HTTPSocket s;
  s.CAFile = server_->CAFile();
  std::string body;
  int64_t status = 0;
  bool done = false;
  s.PageReceived = [&](const std::string&, int64_t code, const HTTPSocket::HeadersPtr&,
                       const std::string& page) {
    body = page;
    status = code;
    done = true;
  };
  s.Get(server_->URL("good.test", "/index.html"));
  for (int i = 0; i < 400 && !done && s.ErrorCode() == 0; ++i) s.Poll(50);
  EXPECT_TRUE(done);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "secure\n");
}

TEST_F(HTTPSTest, ThroughSquidWithConnect) {
  if (!SquidServer::Available()) GTEST_SKIP() << "squid missing";
  for (auto auth :
       {SquidServer::Auth::kNone, SquidServer::Auth::kBasic, SquidServer::Auth::kDigest}) {
    SquidServer squid(auth);
    HTTPSocket s;
    s.CAFile = server_->CAFile();
    s.HTTPProxyAddress = "127.0.0.1";
    s.HTTPProxyPort = squid.Port();
    int asked = 0;
    s.ProxyAuthenticationRequired = [&](const std::string&, const HTTPSocket::HeadersPtr&,
                                        std::string& user, std::string& password) {
      ++asked;
      user = SquidServer::kUser;
      password = SquidServer::kPassword;
      return true;
    };
    // 127.0.0.1: Squid resolves names itself and knows nothing of the test's.
    EXPECT_EQ(s.Get(server_->URL("127.0.0.1", "/index.html"), 30), "secure\n") << squid.Log();
    EXPECT_EQ(s.ErrorCode(), 0);
    EXPECT_EQ(s.HTTPStatusCode(), 200);
    EXPECT_EQ(asked, auth == SquidServer::Auth::kNone ? 0 : 1);
  }
}

// A server inside the tunnel asks for credentials: the repeated request
// opens a new tunnel, whose CONNECT needs the proxy's Digest again, computed
// for CONNECT and host:port, not for the request inside.
TEST_F(HTTPSTest, AServerChallengeInsideADigestTunnel) {
  if (!SquidServer::Available()) GTEST_SKIP() << "squid missing";
  SquidServer squid(SquidServer::Auth::kDigest);
  HTTPSocket s;
  s.CAFile = server_->CAFile();
  s.HTTPProxyAddress = "127.0.0.1";
  s.HTTPProxyPort = squid.Port();
  int proxyAsked = 0;
  int serverAsked = 0;
  // Each side answers once, as the tool's -U and -u do.
  s.ProxyAuthenticationRequired = [&](const std::string&, const HTTPSocket::HeadersPtr&,
                                      std::string& user, std::string& password) {
    user = SquidServer::kUser;
    password = SquidServer::kPassword;
    return ++proxyAsked == 1;
  };
  s.AuthenticationRequired = [&](const std::string&, const HTTPSocket::HeadersPtr&,
                                 std::string& user, std::string& password) {
    user = TLSServer::kUser;
    password = TLSServer::kPassword;
    return ++serverAsked == 1;
  };
  EXPECT_EQ(s.Get(server_->URL("127.0.0.1", "/protected/page.txt"), 30), "behind Basic\n")
      << squid.Log();
  EXPECT_EQ(s.HTTPStatusCode(), 200);
  EXPECT_EQ(proxyAsked, 1);
  EXPECT_EQ(serverAsked, 1);
}

TEST_F(HTTPSTest, ProxyRefusingTheTunnelGivesItsPage) {
  if (!SquidServer::Available()) GTEST_SKIP() << "squid missing";
  SquidServer squid(SquidServer::Auth::kBasic);
  HTTPSocket s;
  s.CAFile = server_->CAFile();
  s.HTTPProxyAddress = "127.0.0.1";
  s.HTTPProxyPort = squid.Port();
  s.Get(server_->URL("127.0.0.1", "/"), 30);  // no credentials to give
  EXPECT_EQ(s.ErrorCode(), 0);
  EXPECT_EQ(s.HTTPStatusCode(), 407);
}

// A TLS server of the test's own for one connection: it reads the request,
// sends an answer, then ends with close_notify or cuts TCP without it, which
// nginx never does on purpose.
class EndingTLSServer {
 public:
  EndingTLSServer(const TLSServer& keys, std::string answer, bool closeNotify)
      : answer_(std::move(answer)), closeNotify_(closeNotify) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, keys.CertFile().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, keys.KeyFile().c_str(), SSL_FILETYPE_PEM);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 1);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndingTLSServer() {
    ::shutdown(listen_, SHUT_RDWR);  // wakes accept when no client came
    thread_.join();
    ::close(listen_);
    SSL_CTX_free(ctx_);
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Serve() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{5, 0};  // a client that never finishes cannot hold the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      int n = 0;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
        request.append(buffer, static_cast<size_t>(n));
      SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
      if (closeNotify_) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  std::string answer_;
  bool closeNotify_;
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HTTPSTest, EndsOfABody) {
  struct Case {
    std::string why;
    std::string answer;
    bool closeNotify;
    int64_t code;
    std::string body;
  };
  const std::string cl100 = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  const std::string open = "HTTP/1.0 200 OK\r\n\r\n0123456789";
  const std::vector<Case> cases = {
      {"cut inside a declared length", cl100, false, kHTTPIncompleteBody, "0123456789"},
      {"close_notify inside a declared length, as a TCP close", cl100, true, kHTTPNoError,
       "0123456789"},
      {"close_notify ends an open body", open, true, kHTTPNoError, "0123456789"},
      {"a TCP close ends an open body", open, false, kHTTPNoError, "0123456789"},
      {"cut after the whole declared length",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false, kHTTPNoError,
       "0123456789"},
  };
  for (const Case& c : cases) {
    EndingTLSServer tls(*server_, c.answer, c.closeNotify);
    HTTPSocket s;
    s.CAFile = server_->CAFile();
    EXPECT_EQ(s.Get(tls.URL(), 10), c.body) << c.why;
    EXPECT_EQ(s.ErrorCode(), c.code) << c.why;
  }
}

TEST(HTTPSFaults, UnsupportedSchemesSendNothing) {
  ScriptedServer server({ServerScript().Hold()});
  const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
  for (const std::string scheme : {"ftp", "gopher", "file", "httpx"}) {
    HTTPSocket s;
    EXPECT_EQ(s.Get(scheme + "://user:pw@" + authority + "/", 5), "");
    EXPECT_EQ(s.ErrorCode(), kHTTPUnsupportedScheme) << scheme;
    std::vector<int64_t> errors;
    s.Error = [&](int64_t code) { errors.push_back(code); };
    s.Get(scheme + "://" + authority + "/");
    EXPECT_EQ(errors, std::vector<int64_t>{kHTTPUnsupportedScheme});
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.Accepted(), 0);
}

TEST(HTTPSFaults, HandshakeFaults) {
  struct Case {
    std::string name;
    ServerScript script;
    int64_t code;
  };
  // A record header of a ServerHello, then nothing: the client waits for
  // the rest of the handshake until the connect's time-out.
  const std::string partialHello("\x16\x03\x03\x00\x50\x02", 6);
  const std::vector<Case> cases = {
      {"plain HTTP instead of TLS", ServerScript().Send("HTTP/1.0 200 OK\r\n\r\nnot tls").Close(),
       kSocketTLSHandshakeFailed},
      {"garbage", ServerScript().Send(std::string(64, '\x7f')).Hold(), kSocketTLSHandshakeFailed},
      {"closed at once", ServerScript().Close(), kSocketTLSHandshakeFailed},
      {"stalls mid-handshake", ServerScript().Send(partialHello).Hold(), kSocketConnectTimedOut},
  };
  TCPSocket::SetConnectTimeout(700);
  for (const Case& c : cases) {
    ScriptedServer server({c.script});
    HTTPSocket s;
    s.SetRequestHeader("Authorization", "Basic c2VjcmV0OnNlY3JldA==");
    EXPECT_EQ(s.Get("https://127.0.0.1:" + std::to_string(server.Port()) + "/", 10), "");
    // Its own code: not the call's inactivity time-out (-1), which would
    // mean the client kept waiting on a dead handshake.
    EXPECT_EQ(s.ErrorCode(), c.code) << c.name;
    // The request, with its credentials, never went out in clear text.
    server.WaitDone(0, 500ms);
    for (const std::string& got : server.Received())
      EXPECT_EQ(got.find("Authorization"), std::string::npos) << c.name;
  }
  TCPSocket::SetConnectTimeout(20000);
}

}  // namespace
}  // namespace zelborfm::testing
