#pragma once
// The runtime's tick counter: 60 ticks a second from a monotonic clock. Tests
// install their own source so that long time-outs pass in milliseconds.
#include <cstdint>
#include <functional>

namespace zelborfm {

inline constexpr int64_t kTicksPerSecond = 60;

int64_t Ticks();

// Replaces the tick source; an empty function restores the monotonic clock.
void SetTicksSource(std::function<int64_t()> source);

}  // namespace zelborfm
