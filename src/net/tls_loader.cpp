// Finds and loads the TLS module on the first TLS connection. Where it lies:
//   beside the program as installed, <program's folder>/<bin to lib>/zelborfm/,
//     so an installed tree or an unpacked package works wherever it is put;
//   in the build tree, for a program that runs from the build tree.
// The installed place is tried first: a package unpacked inside the build
// tree then still loads its own module.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "net/tls_session.h"

namespace zelborfm::internal {

namespace {

// The program's own path, symbolic links resolved; empty when unknown.
std::string ProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string ModulePath() {
  const std::string program = ProgramPath();
  const size_t slash = program.rfind('/');
  // Lexically: the program's folder is a real one, /proc/self/exe resolves links.
  const std::string installed = slash == std::string::npos
                                    ? std::string()
                                    : std::filesystem::path(program.substr(0, slash + 1) +
                                                            ZELBORFM_TLS_MODULE_FROM_PROGRAM_DIR)
                                          .lexically_normal()
                                          .string();
  if (!installed.empty() && Exists(installed)) return installed;
  const std::string buildDir = RealPath(ZELBORFM_BUILD_DIR) + "/";
  if (program.compare(0, buildDir.size(), buildDir) == 0) return ZELBORFM_TLS_MODULE_IN_BUILD;
  return installed.empty() ? std::string(ZELBORFM_TLS_MODULE_FROM_PROGRAM_DIR) : installed;
}

MakeTLSSessionFunction LoadModule() {
  const std::string path = ModulePath();
  // RTLD_LOCAL: OpenSSL's symbols stay the module's and reach no later
  // library; RTLD_NOW: a broken module fails here, not in mid-handshake.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "zelborfm: TLS is not available: cannot load %s: %s\n", path.c_str(),
                 why ? why : "unknown error");
    return nullptr;
  }
  // Never closed: sessions and OpenSSL's own state live as long as the process.
  auto* make = reinterpret_cast<MakeTLSSessionFunction>(::dlsym(module, kMakeTLSSessionSymbol));
  if (!make)
    std::fprintf(stderr, "zelborfm: TLS is not available: %s has no %s\n", path.c_str(),
                 kMakeTLSSessionSymbol);
  return make;
}

}  // namespace

std::unique_ptr<TLSSession> StartTLSSession(int fd, const TLSOptions& options) {
  static std::once_flag once;
  static MakeTLSSessionFunction make = nullptr;
  std::call_once(once, [] { make = LoadModule(); });
  if (!make) return nullptr;
  return std::unique_ptr<TLSSession>(make(fd, options));
}

}  // namespace zelborfm::internal
