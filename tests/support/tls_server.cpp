/*
 * Starts a real nginx serving HTTPS on a loopback port, using a throw-away certificate authority
 * and four site certificates that the openssl command makes in the object's temporary folder. The
 * constructor makes the certificates first. It then writes the document root, a Basic user file
 * and an nginx configuration with one server block per certificate, all on the same port and told
 * apart by SNI. Finally it starts nginx as a child process and waits for the port. The accessors
 * and AddFile only build paths into that folder, so files added after the start are served without
 * a reload. The destructor stops the process before the members, the folder last, are destroyed.
 */
#include "support/tls_server.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/server_process.h"

namespace zelborfm::testing {

namespace {
// Available checks these exact paths and the same paths are run, so both agree on which binaries
// are used.
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kOpenSSL = "/usr/bin/openssl";
}  // namespace

// Lets tests skip instead of fail on a system without nginx or openssl.
bool TLSServer::Available() { return HaveProgram(kNginx) && HaveProgram(kOpenSSL); }

// The order matters: the CA key and certificate, the index database, the serial file and the
// issued folder must all exist before the first `openssl ca` signs anything.
void TLSServer::MakeCertificates() {
  namespace fs = std::filesystem;
  const std::string d = dir_.Path();
  // All openssl runs write into this one log, which goes into the exception text when a step
  // fails.
  const std::string log = d + "/openssl.log";
  // Takes its arguments by value so it can put the openssl path in front; a non-zero exit of any
  // step throws, and the constructor does not finish.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kOpenSSL);
    if (RunProgram(args, log) != 0)
      throw std::runtime_error("openssl failed: " + ReadTextFile(log));
  };
  // A small CA of its own: `openssl ca` sets any validity period, an expired
  // one included.
  WriteTextFile(d + "/ca.cnf", "[ca]\ndefault_ca = zca\n[zca]\ndir = " + d + "\ndatabase = " + d +
                                   "/index.txt\nnew_certs_dir = " + d + "/issued\nserial = " + d +
                                   "/serial\ndefault_md = sha256\npolicy = anything\n"
                                   "unique_subject = no\n[anything]\ncommonName = supplied\n");
  // `openssl ca` needs an existing index database, empty here, and a serial file before it can
  // sign.
  WriteTextFile(d + "/index.txt", "");
  WriteTextFile(d + "/serial", "1000\n");
  fs::create_directories(d + "/issued");
  // Each section is chosen by the certificate's own name through -extensions below, so these names
  // must match the names passed to issue; only good carries localhost and 127.0.0.1.
  WriteTextFile(d + "/ext.cnf",
                "[good]\nsubjectAltName = DNS:localhost, DNS:good.test, IP:127.0.0.1\n"
                "[beta]\nsubjectAltName = DNS:beta.test\n"
                "[expired]\nsubjectAltName = DNS:expired.test\n");
  // Every key is a new P-256 EC key without a passphrase (-nodes), so nginx can load it
  // unattended.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                       "-nodes"};
  // Writes name.key plus whatever `more` asks for: a CSR, or with -x509 a self-signed certificate.
  const auto req = [&](const std::string& name, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"req"};
    args.insert(args.end(), ec.begin(), ec.end());
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-keyout", d + "/" + name + ".key"});
    run(args);
  };
  // The CA is self-signed, and ca.key is the key that issue signs with.
  req("ca", {"-x509", "-days", "2", "-subj", "/CN=ZelborFM Test CA", "-out", d + "/ca.pem"});
  // Signs name.csr with the CA into name.pem, using the ext.cnf section with the same name; dates
  // are either -days or explicit start and end dates.
  const auto issue = [&](const std::string& name, const std::string& cn,
                         const std::vector<std::string>& dates) {
    req(name, {"-subj", "/CN=" + cn, "-out", d + "/" + name + ".csr"});
    std::vector<std::string> args = {"ca",
                                     "-batch",
                                     "-notext",
                                     "-config",
                                     d + "/ca.cnf",
                                     "-cert",
                                     d + "/ca.pem",
                                     "-keyfile",
                                     d + "/ca.key",
                                     "-in",
                                     d + "/" + name + ".csr",
                                     "-out",
                                     d + "/" + name + ".pem",
                                     "-extfile",
                                     d + "/ext.cnf",
                                     "-extensions",
                                     name};
    args.insert(args.end(), dates.begin(), dates.end());
    run(args);
  };
  issue("good", "good.test", {"-days", "2"});
  issue("beta", "beta.test", {"-days", "2"});
  // Start and end dates both in the past give a certificate that is expired from the moment it is
  // made, which -days cannot do.
  issue("expired", "expired.test",
        {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"});
  // Not signed by the CA, so a client that trusts only ca.pem must reject it.
  req("self", {"-x509", "-days", "2", "-subj", "/CN=self.test", "-addext",
               "subjectAltName=DNS:self.test", "-out", d + "/self.pem"});
  // A hashed folder with the CA, as --capath takes it.
  fs::create_directories(d + "/cadir");
  // rehash adds the subject-hash name that a capath lookup uses to find the CA; the plain copy
  // alone would not be found.
  fs::copy_file(d + "/ca.pem", d + "/cadir/ca.pem");
  run({"rehash", d + "/cadir"});
}

TLSServer::TLSServer() {
  namespace fs = std::filesystem;
  MakeCertificates();
  const std::string d = dir_.Path();
  fs::create_directories(d + "/www");
  fs::create_directories(d + "/tmp");
  WriteTextFile(d + "/www/index.html", "secure\n");
  fs::create_directories(d + "/www/protected");
  WriteTextFile(d + "/www/protected/page.txt", "behind Basic\n");
  // With the {PLAIN} scheme nginx compares the password as written, so no hashing is needed here.
  WriteTextFile(d + "/users", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  // One port for all four server blocks; they differ only by server_name and certificate.
  port_ = FreeLoopbackPort();
  const std::string listen = "127.0.0.1:" + std::to_string(port_) + " ssl";
  // Only the main block is default_server, so a request with an unknown name or no SNI gets the
  // good certificate.
  const auto server = [&](const std::string& names, const std::string& cert, bool main) {
    return "  server {\n    listen " + listen + (main ? " default_server" : "") +
           ";\n    server_name " + names + ";\n    ssl_certificate " + d + "/" + cert +
           ".pem;\n    ssl_certificate_key " + d + "/" + cert + ".key;\n    root " + d +
           "/www;\n    location /protected/ {\n      auth_basic \"" + kRealm +
           "\";\n      auth_basic_user_file " + d + "/users;\n    }\n  }\n";
  };
  // One process, no privilege change: the files stay readable for it.
  WriteTextFile(
      d + "/nginx.conf",
      "daemon off;\nmaster_process off;\nerror_log " + d + "/error.log;\npid " + d +
          "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n  access_log " + d +
          "/access.log;\n  client_body_temp_path " + d + "/tmp;\n  proxy_temp_path " + d +
          "/tmp;\n  fastcgi_temp_path " + d + "/tmp;\n  uwsgi_temp_path " + d +
          "/tmp;\n  scgi_temp_path " + d + "/tmp;\n  default_type application/octet-stream;\n" +
          "  ssl_protocols TLSv1.2 TLSv1.3;\n" + server("localhost good.test", "good", true) +
          server("beta.test", "beta", false) + server("expired.test", "expired", false) +
          server("self.test", "self", false) + "}\n");
  // nginx runs in the foreground with the folder as its prefix, so stopping this one child ends
  // the whole server; its standard output goes to stdout.log, which Log reads.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kNginx, "-p", d, "-c", d + "/nginx.conf"}, d + "/stdout.log");
  // If nginx exits early, for example on a bad configuration, the port never opens and both logs
  // go into the exception.
  if (!WaitForPort("127.0.0.1", port_, 30000))
    throw std::runtime_error("nginx did not start: " + Log());
}

TLSServer::~TLSServer() { process_->Stop(); }

// path is appended directly to the www folder, so it must start with "/".
void TLSServer::AddFile(const std::string& path, const std::string& content) {
  WriteTextFile(dir_.Path() + "/www" + path, content);
}

// Writes in 1 MiB blocks, so memory holds only one block for any size: 2621440 bytes give two full
// blocks and then 524288 bytes. A size of zero or less leaves an empty file.
void TLSServer::AddLargeFile(const std::string& path, int64_t size) {
  std::ofstream out(dir_.Path() + "/www" + path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // Each byte is (i*131+7) mod 251, so values stay in 0..250: i=0 gives 7 and i=1 gives 138.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) % 251);
  for (int64_t left = size; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, 1 << 20));
    out.write(block.data(), n);
    left -= n;
  }
}

std::string TLSServer::URL(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

std::string TLSServer::Log() const {
  return ReadTextFile(dir_.File("error.log")) + ReadTextFile(dir_.File("stdout.log"));
}

}  // namespace zelborfm::testing
