/*
 * Starts one process-wide GUI runtime on first use, swaps the message-box and URL handlers for
 * recording ones while a recorder lives and puts back the previous ones when it dies, and ends
 * each GUI test by destroying windows and dropping the application object.
 */
#include "support/gui_app.h"

#include <QCoreApplication>

#include "platform/application.h"
#include "platform/window.h"

namespace zelborfm::testing {

void EnsureGuiRuntime() {
  // Static so that they outlive this call, as the runtime built from them does.
  static int argc = 1;
  static char name[] = "zelborfm-test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the runtime's own lists are statics that may go first.
  static Runtime* runtime = new Runtime(argc, argv);
  (void)runtime;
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
  // Handles events the teardown left queued, so they do not reach the next test.
  QCoreApplication::processEvents();
}

}  // namespace zelborfm::testing
