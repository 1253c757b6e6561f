#pragma once
// Glue for our own Qt objects (socket notifiers, timers, the media player's
// bus messages) that run user code from the event loop.
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <exception>

#include "base/exception_report.h"

namespace zelborfm::internal {

// Qt objects may only be used where an event loop can serve them: on the
// application's thread once a QCoreApplication exists.
inline bool QtLoopAvailable() {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

int& QtCallbackDepth();

// Runs a callback that Qt dispatched. An exception must not unwind into Qt's
// event loop, so it goes to the unhandled-exception report.
template <typename F>
void RunQtCallback(F&& fn) {
  struct Depth {
    Depth() { ++QtCallbackDepth(); }
    ~Depth() { --QtCallbackDepth(); }
  } depth;
  try {
    fn();
  } catch (...) {
    ReportUnhandledException(std::current_exception());
  }
}

// Deletes a Qt object; inside a Qt callback the object may be the one that is
// emitting, so it goes later.
struct QObjectDeleter {
  void operator()(QObject* object) const {
    if (!object) return;
    QObject::disconnect(object, nullptr, nullptr, nullptr);
    if (QtCallbackDepth() > 0 && QCoreApplication::instance())
      object->deleteLater();
    else
      delete object;
  }
};

}  // namespace zelborfm::internal
