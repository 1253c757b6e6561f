/*
 * Holds the one registered Application in a static shared pointer and drives a Qt application over
 * the Runtime object's lifetime. Run raises the Open event through a zero-delay timer, posted at
 * once or from the window widget's drawn hook when a visible window is still undrawn. Termination
 * signals reach the loop through a pipe: the handler writes a byte and a QSocketNotifier reads it
 * inside the loop and closes every window. The Runtime destructor tears down in order: signal
 * actions, drawn hook, windows, application object, reporter, then Qt.
 */
#include "gui/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "base/exceptions.h"
#include "base/exception_report.h"
#include "gui/dialogs.h"
#include "gui/window.h"
#include "gui/window_widget.h"

namespace zelborfm {

// Lets the timer callback reach the private RaiseOpen through friendship.
struct OpenEventRaiser {
  static void Raise(Application& app) { app.RaiseOpen(); }
};

namespace {

std::shared_ptr<Application>& Registered() {
  static std::shared_ptr<Application> app;
  return app;
}

void PostOpen() {
  // Clearing the hook first keeps a later drawing from posting Open again.
  WindowWidget::SetDrawnHook(nullptr);
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    // The object is looked up when the timer fires, so one unregistered in the meantime gets no
    // Open event.
    if (const std::shared_ptr<Application> app = GetAppObject())
      CallGuarded([&] { OpenEventRaiser::Raise(*app); });
  });
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};
// The signal handler's one way to the event loop (read end, write end).
int signalPipe[2] = {-1, -1};

void SetTerminationAction(void (*action)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int signal : kTerminationSignals) sigaction(signal, &sa, nullptr);
}

// Runs inside the signal: only async-signal-safe calls.
void OnTerminationSignal(int /*signal*/) {
  // write may change errno, and the interrupted code must find its own value on return.
  const int savedErrno = errno;
  // A process that does not end on the first request ends on the next.
  SetTerminationAction(SIG_DFL);
  const char byte = 1;
  const ssize_t written = write(signalPipe[1], &byte, 1);
  static_cast<void>(written);  // a full pipe holds a request already
  errno = savedErrno;
}

}  // namespace

void Application::SetVersionData(int64_t majorVersion, int64_t minorVersion, int64_t bugVersion,
                                 int64_t nonReleaseVersion, int64_t stageCode,
                                 std::string longVersion, std::string shortVersion,
                                 std::string packageInfo) {
  if (versionSet_) throw RuntimeException("The application's version data has been set already");
  versionSet_ = true;
  majorVersion_ = majorVersion;
  minorVersion_ = minorVersion;
  bugVersion_ = bugVersion;
  nonReleaseVersion_ = nonReleaseVersion;
  stageCode_ = stageCode;
  longVersion_ = std::move(longVersion);
  shortVersion_ = std::move(shortVersion);
  packageInfo_ = std::move(packageInfo);
}

void Application::RaiseOpen() {
  // openCount_ never exceeds 1, so a second post from the hook or from Run raises no second event.
  if (openCount_ > 0) return;
  ++openCount_;
  Event_Open();
}

void RegisterAppObject(std::shared_ptr<Application> app) {
  if (!app) throw NilObjectException("RegisterAppObject was given a nil application object");
  // Registering the same object again is accepted; only a different one raises.
  if (Registered() && Registered() != app)
    throw RuntimeException("An application object is registered already");
  Registered() = std::move(app);
}

std::shared_ptr<Application> GetAppObject() { return Registered(); }

void UnregisterAppObject() { Registered().reset(); }

Runtime::Runtime(int& argc, char** argv) {
  if (QCoreApplication::instance()) throw RuntimeException("The runtime has been started already");
  new QApplication(argc, argv);
  ownsApplication_ = true;
  // From now on an exception that nothing handled is also shown in a dialog.
  previousReporter_ = SetUnhandledExceptionReporter([](const std::string& description) {
    MsgBox("An exception was not handled.\n\n" + description, kMsgBoxStopIcon);
  });
}

Runtime::~Runtime() {
  // Finalisers that hang can still be ended from outside.
  if (handlesSignals_) SetTerminationAction(SIG_DFL);
  WindowWidget::SetDrawnHook(nullptr);
  DestroyAllWindows();
  UnregisterAppObject();
  SetUnhandledExceptionReporter(std::move(previousReporter_));
  if (ownsApplication_) delete QCoreApplication::instance();
}

void Runtime::CloseWindowsOnTerminationSignals() {
  if (handlesSignals_) return;
  // The pipe is created once and kept; non-blocking ends let the handler's write fail instead of
  // blocking when full, and let the drain loop stop when empty.
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw RuntimeException(std::string("Cannot watch for termination signals: ") +
                           std::strerror(errno));
  auto* notifier =
      new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);  // one request is enough
    CallGuarded([] {
      // As the user would: the windows close (a message box counts as No),
      // then the loop ends, also from inside a modal message box.
      QApplication::closeAllWindows();
      QCoreApplication::exit(0);
    });
  });
  handlesSignals_ = true;
  // The action is installed after the notifier, so a byte the handler writes is already watched.
  SetTerminationAction(&OnTerminationSignal);
}

int Runtime::Run() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw RuntimeException("The event loop needs the GUI application, and it has not been started");
  const std::shared_ptr<Application> app = GetAppObject();
  // Nothing is posted when no object is registered or Open has been raised already.
  if (app && app->OpenCount() == 0) {
    bool waitForDrawing = false;
    // One window already drawn means Open is posted at once; otherwise a visible, undrawn window
    // makes Run wait for the drawn hook, and hidden windows alone post at once.
    for (const auto& window : OpenWindows()) {
      if (window->Visible() && !window->Drawn()) waitForDrawing = true;
      if (window->Drawn()) {
        waitForDrawing = false;
        break;
      }
    }
    if (waitForDrawing)
      WindowWidget::SetDrawnHook(&PostOpen);
    else
      PostOpen();
  }
  return QApplication::exec();
}

int Runtime::Main(const std::function<void()>& earlyStartup,
                  const std::function<void()>& lateStartup) {
  try {
    if (earlyStartup) earlyStartup();
    if (lateStartup) lateStartup();
  } catch (...) {
    ReportUnhandledException(std::current_exception());
    return 1;
  }
  try {
    return Run();
  } catch (...) {
    ReportUnhandledException(std::current_exception());
    return 1;
  }
}

}  // namespace zelborfm
