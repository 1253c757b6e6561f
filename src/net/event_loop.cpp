#include "net/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zelborfm {

void DoEvents(int maxWaitMs) {
  if (!QCoreApplication::instance()) return;
  if (maxWaitMs <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // processEvents with a time limit does not wait for events to come; a timer
  // bounds a real wait instead.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(maxWaitMs);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace zelborfm
