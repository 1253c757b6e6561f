/*
 * MsgBox and ShowURL first ask a handler held in a function-local static, and a non-empty handler
 * answers in place of any UI. Otherwise MsgBox reads its buttons argument by bits: the low four
 * choose the button set, the next four the icon, and the next four the index of the default
 * button. It then builds a QMessageBox and maps the clicked button back to an answer code. Without
 * a QApplication, the text goes to standard error and the answer is the one closing the box would
 * give. ShowURL hands the URL to QDesktopServices and reports a failure on standard error.
 */
#include "gui/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <cstdio>
#include <utility>
#include <vector>

namespace zelborfm {

namespace {

// Created on first use, so it is ready whenever MsgBox or a setter first runs.
MsgBoxHandler& InstalledMsgBoxHandler() {
  static MsgBoxHandler handler;
  return handler;
}

ShowURLHandler& InstalledShowURLHandler() {
  static ShowURLHandler handler;
  return handler;
}

struct ButtonSet {
  std::vector<std::pair<QMessageBox::StandardButton, int64_t>> buttons;  // in order
  // The answer given when the box closes without a listed button, and when there is no GUI at all.
  int64_t escapeAnswer;
};

ButtonSet ButtonsFor(int64_t buttons) {
  // For example, 4 + 32 + 256 = 292, and 292 & 0xF = 4 gives Yes and No. Set values 6 to 15 fall
  // to a lone OK.
  switch (buttons & 0xF) {
    case kMsgBoxOKCancel:
      return {{{QMessageBox::Ok, kAnswerOK}, {QMessageBox::Cancel, kAnswerCancel}}, kAnswerCancel};
    case kMsgBoxAbortRetryIgnore:
      return {{{QMessageBox::Abort, kAnswerAbort},
               {QMessageBox::Retry, kAnswerRetry},
               {QMessageBox::Ignore, kAnswerIgnore}},
              kAnswerAbort};
    case kMsgBoxYesNoCancel:
      return {{{QMessageBox::Yes, kAnswerYes},
               {QMessageBox::No, kAnswerNo},
               {QMessageBox::Cancel, kAnswerCancel}},
              kAnswerCancel};
    case kMsgBoxYesNo:
      return {{{QMessageBox::Yes, kAnswerYes}, {QMessageBox::No, kAnswerNo}}, kAnswerNo};
    case kMsgBoxRetryCancel:
      return {{{QMessageBox::Retry, kAnswerRetry}, {QMessageBox::Cancel, kAnswerCancel}},
              kAnswerCancel};
    default:  // OK, and sets we do not know
      return {{{QMessageBox::Ok, kAnswerOK}}, kAnswerOK};
  }
}

QMessageBox::Icon IconFor(int64_t buttons) {
  // For example, 292 & 0xF0 = 32 gives the question icon; values such as 80 give no icon.
  switch (buttons & 0xF0) {
    case kMsgBoxStopIcon:
      return QMessageBox::Critical;
    case kMsgBoxQuestionIcon:
      return QMessageBox::Question;
    case kMsgBoxCautionIcon:
      return QMessageBox::Warning;
    case kMsgBoxNoteIcon:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

bool HaveGuiApplication() {
  // A bare QCoreApplication or QGuiApplication gives false here, since QMessageBox needs the
  // widget application.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler) {
  // Returning the previous handler lets a test restore it afterwards.
  return std::exchange(InstalledMsgBoxHandler(), std::move(handler));
}

ShowURLHandler SetShowURLHandler(ShowURLHandler handler) {
  return std::exchange(InstalledShowURLHandler(), std::move(handler));
}

int64_t MsgBox(const std::string& text, int64_t buttons, const std::string& title) {
  if (const MsgBoxHandler& handler = InstalledMsgBoxHandler())
    return handler(MsgBoxRequest{text, buttons, title});

  const ButtonSet set = ButtonsFor(buttons);
  if (!HaveGuiApplication()) {
    // Prints "title: text", or only the text when the title is empty.
    std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
    return set.escapeAnswer;
  }

  QMessageBox box;
  box.setWindowTitle(title.empty() ? QGuiApplication::applicationDisplayName()
                                   : QString::fromStdString(title));
  // Plain text, so any markup in the text is shown literally.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setIcon(IconFor(buttons));
  std::vector<std::pair<QAbstractButton*, int64_t>> answers;
  for (const auto& [standard, answer] : set.buttons)
    answers.emplace_back(box.addButton(standard), answer);
  // Counts into the order of ButtonSet.buttons. For example, 256 gives index 1, the second button.
  // 768 gives index 3, beyond every set, so no default is set; in a two-button set, 512 does the
  // same.
  const size_t defaultIndex = static_cast<size_t>((buttons & 0xF00) >> 8);
  if (defaultIndex < answers.size())
    box.setDefaultButton(static_cast<QPushButton*>(answers[defaultIndex].first));
  // In the OK-only set, OK itself is the escape button.
  for (const auto& [button, answer] : answers)
    if (answer == set.escapeAnswer) box.setEscapeButton(button);
  box.exec();
  // If no listed button was clicked, the escape answer is returned.
  for (const auto& [button, answer] : answers)
    if (box.clickedButton() == button) return answer;
  return set.escapeAnswer;
}

void ShowURL(const std::string& url) {
  // An installed handler replaces the browser entirely; nothing is opened.
  if (const ShowURLHandler& handler = InstalledShowURLHandler()) {
    handler(url);
    return;
  }
  // StrictMode parsing means a malformed URL fails here and is reported the same way as a failed
  // open.
  if (!QGuiApplication::instance() ||
      !QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
    std::fprintf(stderr, "Could not open %s in the browser\n", url.c_str());
}

}  // namespace zelborfm
