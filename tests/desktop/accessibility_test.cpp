// What a screen reader hears of the window: each control's accessible name,
// read through QAccessible on the offscreen platform.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

#include "support/gui/player_window.h"

namespace zelborfm {
namespace {

class AccessibilityTest : public testing::PlayerWindowTest {};

TEST_F(AccessibilityTest, EachControlIsNamedByWhatItDoes) {
  OpenPlayerWindow(testing::kNowhere, "fakesink");
  struct {
    const char* control;
    QAccessible::Role role;
    const char* name;
  } rows[] = {
      {"PushButton2", QAccessible::Button, "Play"},
      {"PushButton1", QAccessible::Button, "Stop"},
      {"PushButton3", QAccessible::Button, "About"},  // its caption is "?"
      {"Slider1", QAccessible::Slider, "Volume"},
  };
  for (const auto& row : rows) {
    QWidget* widget = window_->ControlByName(row.control)->Widget();
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a11y, nullptr) << row.control;
    EXPECT_EQ(a11y->role(), row.role) << row.control;
    EXPECT_EQ(a11y->text(QAccessible::Name).toStdString(), row.name) << row.control;
  }
  QAccessibleInterface* slider =
      QAccessible::queryAccessibleInterface(window_->ControlByName("Slider1")->Widget());
  EXPECT_NE(slider->text(QAccessible::Description).toLower().indexOf("volume"), -1);
  // The captions on the screen stay as they are.
  EXPECT_EQ(Button("PushButton3")->text().toStdString(), "?");
}

}  // namespace
}  // namespace zelborfm
