/*
 * Builds a throwaway Apache httpd setup inside a temporary folder and runs it for tests. The
 * constructor lays out the document root, a CGI echo script and the Basic and Digest password
 * files, then opens up permissions and picks a free loopback port. It then writes httpd.conf with
 * the LoadModule lines this apache2 still needs and starts apache2 in the foreground as a child
 * process, throwing unless the port accepts connections in time. URL, AddFile and the log readers
 * all work from the same folder and port, and the destructor stops the child.
 */
#include "support/apache_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "base/crypto.h"
#include "support/run_capture.h"

namespace zelborfm::testing {

namespace {

// Used both by Available to check that Apache is installed and as the program the constructor
// starts.
constexpr const char* kApache = "/usr/sbin/apache2";
// Folder that the generated LoadModule lines point into.
constexpr const char* kModules = "/usr/lib/apache2/modules";

// Apache drops to www-data when started as root: everything it serves must be
// readable by that user.
void OpenUp(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  // The root gets rwxr-xr-x set outright; entries below only have read (and search, for folders)
  // added, so owner bits and the CGI script's exec bits stay as they were.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto extra =
        entry.is_directory() ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none;
    fs::permissions(entry.path(), fs::perms::group_read | fs::perms::others_read | extra,
                    fs::perm_options::add);
  }
}

// LoadModule lines for what the tests need, less the modules compiled into
// this apache2 (loading one of those again is an error).
std::string Modules() {
  std::string builtIn;
  // "apache2 -l" lists the compiled-in modules as mod_NAME.c; if popen fails, builtIn stays empty
  // and every module in the list gets a LoadModule line.
  if (FILE* pipe = ::popen((std::string(kApache) + " -l 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    // Reads the whole listing in chunks until fread returns 0.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) builtIn.append(buffer, n);
    ::pclose(pipe);
  }
  std::string lines;
  for (const char* name :
       {"mpm_prefork", "unixd", "authz_core", "authz_user", "authn_core", "authn_file",
        "auth_basic", "auth_digest", "log_config", "mime", "dir", "alias", "cgi"}) {
    // Example: a listing that contains "mod_unixd.c" skips unixd, while for mime the line
    // "LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so" is emitted.
    if (builtIn.find(std::string("mod_") + name + ".c") != std::string::npos) continue;
    lines += std::string("LoadModule ") + name + "_module " + kModules + "/mod_" + name + ".so\n";
  }
  return lines;
}

}  // namespace

// Needs both the apache2 binary and htpasswd on PATH; ApacheTest skips its tests when either is
// missing.
bool ApacheServer::Available() { return HaveProgram(kApache) && HaveProgram("htpasswd"); }

ApacheServer::ApacheServer() {
  namespace fs = std::filesystem;
  // dir_ is built before the constructor body runs, so the temporary folder already exists here.
  const std::string root = dir_.Path();
  fs::create_directories(root + "/htdocs/basic");
  fs::create_directories(root + "/htdocs/digest");
  fs::create_directories(root + "/cgi-bin");
  WriteTextFile(root + "/htdocs/index.html", "<html>ZelborFM test server</html>\n");
  WriteTextFile(root + "/htdocs/basic/secret.txt", "basic secret\n");
  WriteTextFile(root + "/htdocs/digest/secret.txt", "digest secret\n");
  // The script prints one line per request variable, then copies exactly CONTENT_LENGTH bytes of
  // the body (0 when that is unset), so tests can compare what arrived.
  WriteTextFile(root + "/cgi-bin/echo.cgi",
                "#!/bin/sh\n"
                "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                "printf 'method=%s\\n' \"$REQUEST_METHOD\"\n"
                "printf 'type=%s\\n' \"$CONTENT_TYPE\"\n"
                "printf 'query=%s\\n' \"$QUERY_STRING\"\n"
                "printf 'x-test=%s\\n' \"$HTTP_X_TEST\"\n"
                "printf 'accept=%s\\n' \"$HTTP_ACCEPT\"\n"
                "printf 'body='\n"
                "head -c \"${CONTENT_LENGTH:-0}\"\n");
  // Execute bits for group and others let Apache's worker user run the script.
  fs::permissions(root + "/cgi-bin/echo.cgi", fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);

  std::string htpasswd = root + "/htpasswd";
  // -b takes the password from the command line and -c creates the file anew; the output is
  // discarded and only the exit status is checked.
  std::string command =
      "htpasswd -bc '" + htpasswd + "' " + kUser + " " + kPassword + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("htpasswd failed");
  // Digest password lines are user:realm:hex(MD5(user:realm:password)), and the realm must equal
  // the AuthName of /digest/ for logins to match.
  WriteTextFile(root + "/htdigest",
                std::string(kUser) + ":" + kDigestRealm + ":" +
                    HexOf(MD5(std::string(kUser) + ":" + kDigestRealm + ":" + kPassword)) + "\n");
  // Runs after every file is written so all of them get the read bits.
  OpenUp(root);

  // Chosen before the config is written because the Listen line needs it.
  port_ = FreeLoopbackPort();
  std::string conf = root + "/httpd.conf";
  std::string m = kModules;
  // The LogFormat writes the request line, Authorization header and status separated by "|", the
  // layout AccessLog documents. Modules() is spliced in ahead of User, MaxRequestWorkers and the
  // auth sections so the modules providing those directives are loaded first.
  WriteTextFile(conf, "ServerRoot \"" + root +
                          "\"\n"
                          "Listen 127.0.0.1:" +
                          std::to_string(port_) +
                          "\n"
                          "ServerName 127.0.0.1\n"
                          "PidFile " +
                          root +
                          "/httpd.pid\n"
                          "ErrorLog " +
                          root +
                          "/error.log\n"
                          "LogLevel warn\n"
                          "LogFormat \"%r|%{Authorization}i|%>s\" zelborfm\n"
                          "CustomLog " +
                          root + "/access.log zelborfm\n" + Modules() +
                          "User www-data\n"
                          "Group www-data\n"
                          "StartServers 2\n"
                          "MaxRequestWorkers 20\n"
                          "KeepAlive Off\n"
                          "TypesConfig /etc/mime.types\n"
                          "DocumentRoot \"" +
                          root +
                          "/htdocs\"\n"
                          "DirectoryIndex index.html\n"
                          "<Directory />\n  Require all granted\n</Directory>\n"
                          "ScriptAlias /cgi-bin/ \"" +
                          root +
                          "/cgi-bin/\"\n"
                          "<Location /basic/>\n"
                          "  AuthType Basic\n"
                          "  AuthName \"" +
                          kBasicRealm +
                          "\"\n"
                          "  AuthBasicProvider file\n"
                          "  AuthUserFile \"" +
                          htpasswd +
                          "\"\n"
                          "  Require valid-user\n"
                          "</Location>\n"
                          "<Location /digest/>\n"
                          "  AuthType Digest\n"
                          "  AuthName \"" +
                          kDigestRealm +
                          "\"\n"
                          "  AuthDigestDomain /digest/\n"
                          "  AuthDigestProvider file\n"
                          "  AuthUserFile \"" +
                          root +
                          "/htdigest\"\n"
                          "  Require valid-user\n"
                          "</Location>\n");
  // -DFOREGROUND keeps apache2 from detaching, so the child this object holds is the server and
  // stopping it ends the server; stdout and stderr go to stdout.log.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kApache, "-f", conf, "-DFOREGROUND"}, root + "/stdout.log");
  // WaitForPort uses its default timeout; on failure both error.log and stdout.log go into the
  // exception text.
  if (!WaitForPort("127.0.0.1", port_)) {
    std::string log = ErrorLog() + ReadTextFile(root + "/stdout.log");
    throw std::runtime_error("Apache did not start: " + log);
  }
}

// process_ is set whenever this runs, because a constructor that throws never reaches the
// destructor.
ApacheServer::~ApacheServer() { process_->Stop(); }

std::string ApacheServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ApacheServer::AddFile(const std::string& path, const std::string& content) const {
  namespace fs = std::filesystem;
  // path is appended as given, so it must start with "/"; "/a/b.txt" lands in htdocs/a/b.txt.
  fs::path file = dir_.Path() + "/htdocs" + path;
  fs::create_directories(file.parent_path());
  WriteTextFile(file.string(), content);
  // Reopens all of htdocs, so newly made folders are searchable and readable for the worker user
  // too.
  OpenUp(dir_.Path() + "/htdocs");
}

std::string ApacheServer::ErrorLog() const { return ReadTextFile(dir_.Path() + "/error.log"); }

std::string ApacheServer::AccessLog() const { return ReadTextFile(dir_.Path() + "/access.log"); }

}  // namespace zelborfm::testing
