/*
 * Starts lighttpd in the foreground as a child process, serving a temporary folder's www tree on a
 * free loopback port, with Digest SHA-256 required under /digest/ and the credentials kept in a
 * plain user file. The constructor writes the pages, the user file and the config, then waits for
 * the port; the destructor stops the process. AddFile and URL work against the same root and port.
 */
#include "support/lighttpd_server.h"

#include <filesystem>
#include <stdexcept>

namespace zelborfm::testing {

namespace {
constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
}  // namespace

bool LighttpdServer::Available() { return HaveProgram(kLighttpd); }

LighttpdServer::LighttpdServer() {
  namespace fs = std::filesystem;
  const std::string root = dir_.Path();
  fs::create_directories(root + "/www/digest");
  WriteTextFile(root + "/www/index.html", "open\n");
  WriteTextFile(root + "/www/digest/secret.txt", "behind SHA-256\n");
  // The plain backend keeps the password, so the server can check any
  // algorithm's answer.
  WriteTextFile(root + "/users", std::string(kUser) + ":" + kPassword + "\n");
  // Picked before the config is written, because the config names it.
  port_ = FreeLoopbackPort();
  const std::string conf = root + "/lighttpd.conf";
  WriteTextFile(conf, "server.document-root = \"" + root + "/www\"\n" +
                          "server.bind = \"127.0.0.1\"\n"
                          "server.port = " +
                          std::to_string(port_) + "\n" + "server.errorlog = \"" + root +
                          "/error.log\"\n" + "server.pid-file = \"" + root + "/lighttpd.pid\"\n" +
                          "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                          "auth.backend = \"plain\"\n"
                          "auth.backend.plain.userfile = \"" +
                          root + "/users\"\n" +
                          "auth.require = (\"/digest/\" => (\"method\" => \"digest\", "
                          "\"algorithm\" => \"SHA-256\", \"realm\" => \"" +
                          kRealm + "\", \"require\" => \"valid-user\"))\n");
  // -D keeps lighttpd in the foreground, so the child process is the server itself and stopping it
  // ends the server.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{kLighttpd, "-D", "-f", conf},
                                            root + "/stdout.log");
  // If the port never opens the constructor throws with both logs, and the members already built,
  // process_ among them, are destroyed.
  if (!WaitForPort("127.0.0.1", port_, 30000))
    throw std::runtime_error("lighttpd did not start: " + Log());
}

LighttpdServer::~LighttpdServer() { process_->Stop(); }

void LighttpdServer::AddFile(const std::string& path, const std::string& content) {
  // path is joined to the www root with no separator, so it must begin with "/".
  WriteTextFile(dir_.Path() + "/www" + path, content);
}

std::string LighttpdServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LighttpdServer::Log() const {
  return ReadTextFile(dir_.Path() + "/error.log") + ReadTextFile(dir_.Path() + "/stdout.log");
}

}  // namespace zelborfm::testing
