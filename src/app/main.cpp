// ZelborFM: a player for one internet radio station.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/startup.h"
#include "base/exception_report.h"
#include "gui/application.h"

namespace {

// Without a display Qt would abort; say what is missing instead.
bool HaveDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fputs("ZelborFM needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
               stderr);
    return 1;
  }
  try {
    zelborfm::Runtime runtime(argc, argv);
    // Logging out or a service manager ends the player like a closed window.
    runtime.CloseWindowsOnTerminationSignals();
    return zelborfm::startup::Main();
  } catch (...) {
    zelborfm::ReportUnhandledException(std::current_exception());
    return 1;
  }
}
