#pragma once
// Drives an asynchronous request without an event loop: polls the socket
// until done() holds or a generous limit passes (a failing test then ends
// instead of hanging).
#include <chrono>

namespace zelborfm::testing {

template <typename Socket, typename Done>
bool PollUntil(Socket& socket, Done done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) socket.Poll();
  return done();
}

}  // namespace zelborfm::testing
