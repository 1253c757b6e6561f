/*
 * Runs pending Qt events once, waiting up to maxWaitMs for more when positive; without an
 * application object it does nothing.
 */
#include "platform/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace zelborfm {

void DoEvents(int maxWaitMs) {
  if (!QCoreApplication::instance()) return;
  if (maxWaitMs > 0)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, maxWaitMs);
  else
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace zelborfm
