#pragma once
// Properties hold 64-bit numbers; Qt takes int sizes and positions within
// QWIDGETSIZE_MAX. Out-of-range values are clamped, never wrapped.
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace zelborfm::internal {

inline int ClampInt(int64_t v, int64_t lo = INT_MIN, int64_t hi = INT_MAX) {
  return static_cast<int>(std::clamp(v, lo, hi));
}
inline int ClampSize(int64_t v) { return ClampInt(v, 0, QWIDGETSIZE_MAX); }
inline int ClampPosition(int64_t v) { return ClampInt(v, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }

}  // namespace zelborfm::internal
