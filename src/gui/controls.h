#pragma once
// Controls of a window: the Control and RectControl bases, PushButton and
// Slider. Each control wraps one Qt widget, a child of its window's widget;
// every property a property list may set is declared in the control's
// PropertyClass and has its visible effect on that widget.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/property_list.h"

class QWidget;
class QPushButton;
class QSlider;

namespace zelborfm {

class Window;

class Control : public PropertyObject, public std::enable_shared_from_this<Control> {
 public:
  static constexpr const char* kClassName = "Control";
  ~Control() override;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  static const PropertyClass& Class();
  const PropertyClass& Properties() const override { return Class(); }
  std::string_view ClassName() const { return Properties().Name(); }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // The place in a control array; the smallest 32-bit integer means none.
  int64_t Index() const { return index_; }
  void SetIndex(int64_t index) { index_ = index; }

  // The window the control belongs to; NilObjectException once it is gone.
  Window& ParentWindow() const;
  // The Qt widget; nullptr once the window is gone.
  QWidget* Widget() const;

 protected:
  Control(Window& window, QWidget* widget);
  // The widget, or NilObjectException when the window is gone.
  QWidget& W() const;

 private:
  friend class Window;
  void Detach() { window_ = nullptr; }

  Window* window_;
  QPointer<QWidget> widget_;
  std::string name_;
  int64_t index_ = -2147483648LL;
};

// A control with a rectangle in its window.
class RectControl : public Control {
 public:
  static constexpr const char* kClassName = "RectControl";
  static const PropertyClass& Class();
  const PropertyClass& Properties() const override { return Class(); }

  int64_t Left() const { return left_; }
  void SetLeft(int64_t v);
  int64_t Top() const { return top_; }
  void SetTop(int64_t v);
  int64_t Width() const { return width_; }
  void SetWidth(int64_t v);
  int64_t Height() const { return height_; }
  void SetHeight(int64_t v);

  // Which window edges the control keeps its distance to when the window is resized.
  bool LockLeft() const { return lockLeft_; }
  void SetLockLeft(bool v) { lockLeft_ = v; }
  bool LockTop() const { return lockTop_; }
  void SetLockTop(bool v) { lockTop_ = v; }
  bool LockRight() const { return lockRight_; }
  void SetLockRight(bool v) { lockRight_ = v; }
  bool LockBottom() const { return lockBottom_; }
  void SetLockBottom(bool v) { lockBottom_ = v; }

  // The panel of a tab panel the control sits on; no tab panels here, kept as given.
  int64_t TabPanelIndex() const { return tabPanelIndex_; }
  void SetTabPanelIndex(int64_t v) { tabPanelIndex_ = v; }
  // Keyboard focus order within the window, lowest first.
  int64_t TabIndex() const { return tabIndex_; }
  void SetTabIndex(int64_t v);
  // Whether Tab reaches the control.
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v);
  bool Enabled() const;
  void SetEnabled(bool v);
  bool Visible() const;
  void SetVisible(bool v);
  // Shown as the tool tip.
  std::string HelpTag() const;
  void SetHelpTag(const std::string& v);
  // Dimming with an inactive window is a macOS notion; kept as given.
  bool AutoDeactivate() const { return autoDeactivate_; }
  void SetAutoDeactivate(bool v) { autoDeactivate_ = v; }
  // The name of the control this one is placed in; empty: the window itself.
  const std::string& InitialParent() const { return initialParent_; }
  void SetInitialParent(const std::string& v);

 protected:
  RectControl(Window& window, QWidget* widget);
  // Called after the rectangle changed.
  virtual void GeometryChanged() {}

 private:
  friend class Window;
  void ApplyGeometry();
  void ParentResized(int64_t dx, int64_t dy);

  int64_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool lockLeft_ = true, lockTop_ = true, lockRight_ = false, lockBottom_ = false;
  int64_t tabPanelIndex_ = 0;
  int64_t tabIndex_ = 0;
  bool tabStop_ = true;
  bool autoDeactivate_ = true;
  std::string initialParent_;
  int naturalFocusPolicy_;
};

// Text properties shared by controls that show a caption.
struct TextStyle {
  std::string font = "System";
  float size = 0.0f;  // 0: the system's size
  uint8_t unit = 0;   // 0 default (points), 1 pixels, 2 points, 3 inches, 4 millimetres
  bool bold = false, italic = false, underline = false;
};

class PushButton : public RectControl {
 public:
  static constexpr const char* kClassName = "PushButton";
  explicit PushButton(Window& window);
  static const PropertyClass& Class();
  const PropertyClass& Properties() const override { return Class(); }

  std::string Caption() const;
  void SetCaption(const std::string& v);
  // Pressed by Return, Enter (Default) or Escape (Cancel) anywhere in the window.
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  // Button styles are a macOS notion; every style draws the standard push button.
  int64_t ButtonStyle() const { return buttonStyle_; }
  void SetButtonStyle(int64_t v) { buttonStyle_ = v; }
  // "System" and "SmallSystem" name the desktop's fonts; anything else a family.
  const std::string& TextFont() const { return text_.font; }
  void SetTextFont(const std::string& v);
  float TextSize() const { return text_.size; }
  void SetTextSize(float v);
  uint8_t TextUnit() const { return text_.unit; }
  void SetTextUnit(uint8_t v);
  bool Bold() const { return text_.bold; }
  void SetBold(bool v);
  bool Italic() const { return text_.italic; }
  void SetItalic(bool v);
  bool Underline() const { return text_.underline; }
  void SetUnderline(bool v);

  // Clicks the button as the user would; nothing happens when it is disabled.
  void Push();
  QPushButton* Button() const;

  // Raised when the user presses the button.
  std::function<void(PushButton&)> Action;

 private:
  void ApplyFont();
  bool default_ = false;
  bool cancel_ = false;
  int64_t buttonStyle_ = 0;
  TextStyle text_;
};

class Slider : public RectControl {
 public:
  static constexpr const char* kClassName = "Slider";
  explicit Slider(Window& window);
  static const PropertyClass& Class();
  const PropertyClass& Properties() const override { return Class(); }

  int64_t Minimum() const { return minimum_; }
  void SetMinimum(int64_t v);
  int64_t Maximum() const { return maximum_; }
  void SetMaximum(int64_t v);
  // The current value, within Minimum..Maximum.
  int64_t Value() const;
  void SetValue(int64_t v);
  int64_t LineStep() const { return lineStep_; }
  void SetLineStep(int64_t v);
  int64_t PageStep() const { return pageStep_; }
  void SetPageStep(int64_t v);
  // False: while the thumb is dragged the value changes only when it is released.
  bool LiveScroll() const { return liveScroll_; }
  void SetLiveScroll(bool v);
  // 0 none, 1 top or left, 2 bottom or right, 3 both.
  int64_t TickStyle() const { return tickStyle_; }
  void SetTickStyle(int64_t v);

  QSlider* Bar() const;

  // Raised when the value changes.
  std::function<void(Slider&)> ValueChanged;

 protected:
  void GeometryChanged() override;

 private:
  void ApplyRange();
  bool applying_ = false;
  int64_t minimum_ = 0, maximum_ = 100;
  // The value asked for; shown clamped to the range, so that a list may set
  // Value before Maximum.
  int64_t wanted_ = 0;
  int64_t lineStep_ = 1, pageStep_ = 20;
  bool liveScroll_ = true;
  int64_t tickStyle_ = 0;
};

}  // namespace zelborfm
