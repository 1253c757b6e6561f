// The fuzz build compiles only the parts of the platform the targets use.
// These stand in for the rest: there is no network, and an exception that
// escapes into a handler's guard is a finding.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/scripted_transport.h"
#include "platform/tcp_socket.h"
#include "platform/unhandled_exception.h"

namespace zelborfm {

std::unique_ptr<SocketTransport> MakeNetworkTransport() {
  return std::make_unique<ScriptedTransport>();
}

void ReportUnhandledException(std::exception_ptr e) noexcept {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::fprintf(stderr, "unhandled exception: %s\n", x.what());
  } catch (...) {
    std::fprintf(stderr, "unhandled exception\n");
  }
  std::abort();
}

}  // namespace zelborfm
