/*
 * Starts a Squid proxy from a configuration generated in a temporary folder, with no
 * authentication or with Basic or Digest password checks, and stops it with the object. The
 * constructor writes the password file and squid.conf, then starts Squid in the foreground through
 * ChildProcess. It returns only once the port accepts connections.
 */
#include "support/squid_server.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace zelborfm::testing {

namespace {
constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kHelpers = "/usr/lib/squid";
}  // namespace

bool SquidServer::Available() {
  return HaveProgram(kSquid) && HaveProgram(std::string(kHelpers) + "/basic_ncsa_auth") &&
         HaveProgram("htpasswd");
}

SquidServer::SquidServer(Auth auth) {
  namespace fs = std::filesystem;
  const std::string root = dir_.Path();
  // Squid drops to the "proxy" user when started as root: it must be able to
  // read the password files and write its logs here.
  fs::permissions(root, fs::perms::all);
  std::string passwords = root + "/passwords";
  std::string auth_config;
  if (auth == Auth::kBasic) {
    // The -c flag creates the file anew, and -b takes the password from the command line.
    std::string command =
        "htpasswd -bc '" + passwords + "' " + kUser + " " + kPassword + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("htpasswd failed");
    auth_config = std::string("auth_param basic program ") + kHelpers + "/basic_ncsa_auth " +
                  passwords + "\nauth_param basic realm " + kRealm + "\n";
  } else if (auth == Auth::kDigest) {
    // The digest helper reads a plain user:password file, so the file is written directly.
    WriteTextFile(passwords, std::string(kUser) + ":" + kPassword + "\n");
    auth_config = std::string("auth_param digest program ") + kHelpers + "/digest_file_auth " +
                  passwords + "\nauth_param digest realm " + kRealm +
                  "\nauth_param digest nonce_max_count 1000\n";
  }
  // The password file is opened up as well, so the helpers can still read it after Squid switches
  // user.
  if (auth != Auth::kNone) fs::permissions(passwords, fs::perms::all);

  port_ = FreeLoopbackPort();
  std::string conf = root + "/squid.conf";
  // The auth_param lines come before the proxy_auth ACL that uses them. With authentication, only
  // loopback clients that also log in are allowed, and all others are denied. Caching is off, and
  // the pid file and logs stay in the temporary folder.
  WriteTextFile(conf, "http_port 127.0.0.1:" + std::to_string(port_) + "\n" + auth_config +
                          (auth == Auth::kNone ? "" : "acl users proxy_auth REQUIRED\n") +
                          "acl localnet src 127.0.0.0/8\n" +
                          (auth == Auth::kNone ? "http_access allow localnet\n"
                                               : "http_access allow localnet users\n") +
                          "http_access deny all\n"
                          "cache deny all\n"
                          "cache_mem 8 MB\n"
                          "workers 1\n"
                          "shutdown_lifetime 0 seconds\n"
                          "pid_filename " +
                          root +
                          "/squid.pid\n"
                          "cache_log " +
                          root +
                          "/cache.log\n"
                          "access_log " +
                          root +
                          "/access.log\n"
                          "cache_store_log none\n"
                          "coredump_dir " +
                          root +
                          "\n"
                          "cache_effective_user proxy\n"
                          "dns_nameservers 127.0.0.1\n"
                          "forwarded_for delete\n"
                          "via off\n");
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{kSquid, "-N", "-f", conf},
                                            root + "/stdout.log");
  // Waits up to 30 seconds for the port; on failure the error carries Squid's logs.
  if (!WaitForPort("127.0.0.1", port_, 30000))
    throw std::runtime_error("Squid did not start: " + Log());
}

SquidServer::~SquidServer() { process_->Stop(); }

std::string SquidServer::Log() const {
  return ReadTextFile(dir_.Path() + "/cache.log") + ReadTextFile(dir_.Path() + "/stdout.log");
}

}  // namespace zelborfm::testing
