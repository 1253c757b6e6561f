#include "support/gui/gui_app.h"

#include <cstdlib>

#include <QCoreApplication>

#include "gui/application.h"
#include "gui/window.h"

namespace zelborfm::testing {

// Never destroyed: the runtime's own lists are statics that may go first.
// Held here so that leak checkers see it is still in use.
Runtime* testRuntime = nullptr;

void EnsureGuiRuntime() {
  static int argc = 1;
  static char name[] = "zelborfm-test";
  static char* argv[] = {name, nullptr};
  if (!testRuntime) testRuntime = new Runtime(argc, argv);
  // The program's Open event asks the station's site for updates: in tests it
  // asks a loopback port where nothing listens, unless a test names a site.
  setenv("ZELBORFM_SITE_URL", kNowhere, 0);
}

DialogRecorder::DialogRecorder(int64_t answerWith) : answer(answerWith) {
  previousMsgBox_ = SetMsgBoxHandler([this](const MsgBoxRequest& request) {
    messages.push_back(request);
    return answer;
  });
  previousShowURL_ = SetShowURLHandler([this](const std::string& url) { urls.push_back(url); });
}

DialogRecorder::~DialogRecorder() {
  SetMsgBoxHandler(std::move(previousMsgBox_));
  SetShowURLHandler(std::move(previousShowURL_));
}

void GuiTest::TearDown() {
  DestroyAllWindows();
  UnregisterAppObject();
  QCoreApplication::processEvents();
}

}  // namespace zelborfm::testing
