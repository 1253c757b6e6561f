#pragma once
// Small helpers shared by the fuzz targets: a reader that takes typed values
// from the front of the fuzz input, and a check that stops the run when a
// property the code promises does not hold. Plain C++, so the targets also
// build with g++ for the corpus replay tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/exception_report.h"

namespace zelborfm::fuzz {

// An exception that a guard had to catch escaped the code under test: a finding.
inline const bool kUnhandledExceptionsAbort = [] {
  SetUnhandledExceptionReporter([](const std::string&) { std::abort(); });
  return true;
}();

// A broken promise is a finding: report it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#define FUZZ_FAIL(what)                                            \
  do {                                                             \
    std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, what); \
    std::abort();                                                  \
  } while (0)

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return data_.empty(); }
  size_t Remaining() const { return data_.size(); }

  // 0 once the input is used up, so every input is a valid one.
  uint8_t Byte() {
    if (data_.empty()) return 0;
    const auto b = static_cast<uint8_t>(data_.front());
    data_.remove_prefix(1);
    return b;
  }
  bool Bool() { return (Byte() & 1) != 0; }
  uint64_t U64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return v;
  }
  // A value in [lo, hi].
  uint64_t Range(uint64_t lo, uint64_t hi) {
    if (hi <= lo) return lo;
    const uint64_t span = hi - lo;
    uint64_t v = 0;
    for (uint64_t s = span; s != 0; s >>= 8) v = (v << 8) | Byte();
    return span == UINT64_MAX ? v : lo + v % (span + 1);
  }
  // Bytes up to the next terminator byte (not included), at most maxLength.
  std::string Text(size_t maxLength, char terminator = '\0') {
    const size_t end = data_.find(terminator);
    const bool terminated = end != std::string_view::npos && end <= maxLength;
    const size_t n = terminated ? end : std::min(data_.size(), maxLength);
    std::string out(data_.substr(0, n));
    data_.remove_prefix(terminated ? n + 1 : n);
    return out;
  }
  std::string_view Rest() {
    std::string_view out = data_;
    data_ = {};
    return out;
  }

 private:
  std::string_view data_;
};

// A small deterministic generator, for choices derived from a seed.
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

}  // namespace zelborfm::fuzz
