#pragma once
// The GUI runtime for tests on real Qt widgets (offscreen), and a recorder
// that answers message boxes and catches URLs instead of showing anything.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/dialogs.h"

namespace zelborfm::testing {

// A site URL where nothing listens: the default ZELBORFM_SITE_URL of GUI tests.
inline constexpr const char* kNowhere = "http://127.0.0.1:9";

// Starts the Qt application once for the whole test program; it lives until
// the program ends.
void EnsureGuiRuntime();

// While it exists, every MsgBox is recorded and answered with `answer`, and
// every ShowURL recorded.
class DialogRecorder {
 public:
  explicit DialogRecorder(int64_t answer = kAnswerOK);
  ~DialogRecorder();
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  std::vector<MsgBoxRequest> messages;
  std::vector<std::string> urls;
  int64_t answer;

 private:
  MsgBoxHandler previousMsgBox_;
  ShowURLHandler previousShowURL_;
};

// A test with the GUI runtime and a DialogRecorder; at its end every window is
// destroyed and the application object forgotten.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureGuiRuntime(); }
  void TearDown() override;
  DialogRecorder dialogs_;
};

}  // namespace zelborfm::testing
