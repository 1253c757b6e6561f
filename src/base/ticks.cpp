/*
 * Ticks come from an installed function when there is one, otherwise from the steady clock's
 * microseconds scaled to 60 a second, so 1,000,000 microseconds give 60.
 */
#include "base/ticks.h"

#include <chrono>

namespace zelborfm {

namespace {
std::function<int64_t()>& Source() {
  static std::function<int64_t()> source;
  return source;
}
}  // namespace

int64_t Ticks() {
  if (Source()) return Source()();
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return us * kTicksPerSecond / 1000000;
}

void SetTicksSource(std::function<int64_t()> source) { Source() = std::move(source); }

}  // namespace zelborfm
