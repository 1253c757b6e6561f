#pragma once
// Waiting in tests while Qt's event loop runs (the code under test works from
// it). The loop sleeps between events; the condition is looked at every few
// milliseconds.
#include <chrono>
#include <functional>

namespace zelborfm::testing {

// Runs the event loop until condition() holds or limit passes; returns
// whether it holds.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// Runs the event loop for the given time.
void RunEventLoopFor(std::chrono::milliseconds time);

}  // namespace zelborfm::testing
