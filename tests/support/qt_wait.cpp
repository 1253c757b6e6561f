/*
 * Runs nested Qt event loops that quit on a timer: WaitFor checks the condition every 10 ms until
 * it holds or a single-shot deadline fires, and RunEventLoopFor simply quits after a fixed time.
 */
#include "support/qt_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace zelborfm::testing {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer check;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  check.start(10);
  deadline.start(limit);
  loop.exec();
  return condition();
}

void RunEventLoopFor(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace zelborfm::testing
