// OpenSSL is loaded only by the first TLS connection, through the module
// libzelborfm_tls.so: a plain request maps no TLS library, an https one maps
// the module and libssl, an installed tool finds the installed module, and a
// missing module fails the handshake with one line that names the file. This program links no
// OpenSSL of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_socket.h"
#include "support/run_capture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace zelborfm::testing {
namespace {

std::string Maps() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Mapped(const std::string& maps, const std::string& library) {
  return maps.find("/" + library) != std::string::npos;
}

TEST(TLSModuleTest, PlainRequestMapsNoTLSLibrary) {
  ScriptedServer server(
      {ServerScript().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nplain")});
  HTTPSocket s;
  EXPECT_EQ(s.Get(server.URL("/"), 20), "plain");
  EXPECT_EQ(s.ErrorCode(), kHTTPNoError);
  const std::string maps = Maps();
  for (const char* library : {"libzelborfm_tls", "libssl.so", "libcrypto.so"})
    EXPECT_FALSE(Mapped(maps, library)) << library << " is mapped:\n" << maps;
}

TEST(TLSModuleTest, FirstHTTPSRequestLoadsTheModule) {
  if (!TLSServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  TLSServer server;
  // Each case runs in a process of its own under ctest; run by hand, an
  // earlier case of this program may have loaded the module already.
  if (!Mapped(Maps(), "libzelborfm_tls")) {
    EXPECT_FALSE(Mapped(Maps(), "libssl.so"));
  }
  HTTPSocket s;
  s.CAFile = server.CAFile();
  EXPECT_EQ(s.Get(server.URL("127.0.0.1", "/index.html"), 20), "secure\n");
  EXPECT_EQ(s.ErrorCode(), kHTTPNoError) << SocketErrorText(s.ErrorCode());
  const std::string maps = Maps();
  EXPECT_TRUE(Mapped(maps, "libzelborfm_tls.so")) << maps;
  EXPECT_TRUE(Mapped(maps, "libssl.so")) << maps;
}

// The build installed into a fresh prefix, outside the build tree, as
// `cmake --install` lays it out: the installed tool finds the installed module
// relative to itself. Without the module, https fails as a handshake (35)
// with one line that names the missing file, and plain http still works.
TEST(TLSModuleTest, InstalledToolFindsItsModule) {
  if (!TLSServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  namespace fs = std::filesystem;
  TLSServer server;
  TempDir root;
  const std::string prefix = root.File("usr");
  Captured r = RunCapture({ZELBORFM_CMAKE, "--install", ZELBORFM_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path program = fs::path(prefix) / ZELBORFM_INSTALL_BINDIR / "zelborfm-http";
  const fs::path module =
      (program.parent_path() / ZELBORFM_TLS_MODULE_FROM_PROGRAM_DIR).lexically_normal();
  ASSERT_TRUE(fs::exists(program));
  ASSERT_TRUE(fs::exists(module)) << module << " not installed:\n" << r.out;
  const std::string url = server.URL("127.0.0.1", "/index.html");

  r = RunCapture({program.string(), "-s", "-S", "--cacert", server.CAFile(), url});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secure\n");

  fs::remove(module);
  r = RunCapture({program.string(), "-s", "-S", "--cacert", server.CAFile(), url});
  EXPECT_EQ(r.status, 35) << r.err;
  EXPECT_NE(r.err.find(module.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("handshake"), std::string::npos) << r.err;

  ScriptedServer plain(
      {ServerScript().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nplain")});
  r = RunCapture({program.string(), "-s", plain.URL("/")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain");
}

}  // namespace
}  // namespace zelborfm::testing
