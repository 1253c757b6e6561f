#pragma once
// Message boxes and handing a URL to the default browser. Both can be answered
// by an installed handler instead of showing anything, so that tests can read
// the texts and choose the answers.
#include <cstdint>
#include <functional>
#include <string>

namespace zelborfm {

// MsgBox buttons: a button set, plus an icon, plus the default button.
enum MsgBoxButtons : int64_t {
  kMsgBoxOK = 0,
  kMsgBoxOKCancel = 1,
  kMsgBoxAbortRetryIgnore = 2,
  kMsgBoxYesNoCancel = 3,
  kMsgBoxYesNo = 4,
  kMsgBoxRetryCancel = 5,
  kMsgBoxStopIcon = 16,
  kMsgBoxQuestionIcon = 32,
  kMsgBoxCautionIcon = 48,
  kMsgBoxNoteIcon = 64,
  kMsgBoxSecondDefault = 256,
  kMsgBoxThirdDefault = 512,
  kMsgBoxNoDefault = 768,
};

// MsgBox answers: the button the user chose.
enum MsgBoxAnswer : int64_t {
  kAnswerOK = 1,
  kAnswerCancel = 2,
  kAnswerAbort = 3,
  kAnswerRetry = 4,
  kAnswerIgnore = 5,
  kAnswerYes = 6,
  kAnswerNo = 7,
};

// Shows text in a modal message box and returns the answer. An empty title
// means the application's name. Without a GUI application the text goes to
// standard error and the answer is the one closing the box would give
// (Cancel, else No, else the first button).
int64_t MsgBox(const std::string& text, int64_t buttons = kMsgBoxOK, const std::string& title = {});

// Opens url in the default browser and returns at once.
void ShowURL(const std::string& url);

struct MsgBoxRequest {
  std::string text;
  int64_t buttons = 0;
  std::string title;
};
using MsgBoxHandler = std::function<int64_t(const MsgBoxRequest&)>;
using ShowURLHandler = std::function<void(const std::string& url)>;

// Installs a handler that answers every MsgBox (or observes every ShowURL)
// in place of the real one; an empty handler restores it. Returns the
// handler that was installed before.
MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler);
ShowURLHandler SetShowURLHandler(ShowURLHandler handler);

}  // namespace zelborfm
