#pragma once
// The application object and the runtime around it: the Qt application, the
// event loop, the start-up sequence with its unhandled-exception report.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/exception_report.h"

namespace zelborfm {

class Application {
 public:
  static constexpr const char* kClassName = "Application";
  Application() = default;
  virtual ~Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Sets the version data, once, right after construction (_x_SetVersionData).
  // RuntimeException when it has been set already.
  void SetVersionData(int64_t majorVersion, int64_t minorVersion, int64_t bugVersion,
                      int64_t nonReleaseVersion, int64_t stageCode, std::string longVersion,
                      std::string shortVersion, std::string packageInfo);
  int64_t MajorVersion() const { return majorVersion_; }
  int64_t MinorVersion() const { return minorVersion_; }
  int64_t BugVersion() const { return bugVersion_; }
  int64_t NonReleaseVersion() const { return nonReleaseVersion_; }
  int64_t StageCode() const { return stageCode_; }
  const std::string& LongVersion() const { return longVersion_; }
  const std::string& ShortVersion() const { return shortVersion_; }
  const std::string& PackageInfo() const { return packageInfo_; }

  // How often the Open event has been raised (once per run).
  int64_t OpenCount() const { return openCount_; }

 protected:
  // The Open event: raised once by the event loop, after the first window has
  // been drawn. Exceptions go to the unhandled-exception report.
  virtual void Event_Open() {}

 private:
  friend struct OpenEventRaiser;
  void RaiseOpen();

  bool versionSet_ = false;
  int64_t majorVersion_ = 0, minorVersion_ = 0, bugVersion_ = 0;
  int64_t nonReleaseVersion_ = 0, stageCode_ = 0;
  std::string longVersion_, shortVersion_, packageInfo_;
  int64_t openCount_ = 0;
};

// Registers the application object (_RuntimeRegisterAppObject). There is one:
// RuntimeException when another is registered.
void RegisterAppObject(std::shared_ptr<Application> app);
// The registered application object, or nil (_GetAppObject).
std::shared_ptr<Application> GetAppObject();
// Forgets the application object; the finalisers call it.
void UnregisterAppObject();

// The Qt application. Create one, first thing, on the main thread; its
// destruction runs the finalisers: windows, then the application object, then Qt.
class Runtime {
 public:
  // RuntimeException when a Qt application exists already.
  Runtime(int& argc, char** argv);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The event loop (_RuntimeRun). Raises the application's Open event once,
  // after the first window has been drawn (at once when no window shows), and
  // returns the exit status when the last window has been closed.
  static int Run();

  // The start-up sequence: each step runs only when the ones before it raised
  // nothing; then the event loop. An exception in a step goes to the
  // unhandled-exception report and the result is 1, with no event loop.
  static int Main(const std::function<void()>& earlyStartup,
                  const std::function<void()>& lateStartup);

  // From now on SIGTERM and SIGINT close every window, as the user would, and
  // the event loop then ends with status 0; a second one ends the process the
  // default way. The request waits for the event loop, so one that comes
  // while a handler runs takes effect when the handler returns. For the
  // program's own process: a test process keeps the default actions.
  void CloseWindowsOnTerminationSignals();

 private:
  bool ownsApplication_ = false;
  bool handlesSignals_ = false;
  UnhandledExceptionReporter previousReporter_;
};

}  // namespace zelborfm
