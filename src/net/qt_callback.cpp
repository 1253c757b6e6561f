/*
 * Keeps the process-wide count of running Qt callbacks, which QObjectDeleter checks.
 */
#include "net/qt_callback.h"

namespace zelborfm::internal {

int& QtCallbackDepth() {
  static int depth = 0;
  return depth;
}

}  // namespace zelborfm::internal
