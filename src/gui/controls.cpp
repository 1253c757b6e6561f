/*
 * Implements the property-backed controls. Each setter stores the asked-for value in a field and
 * then pushes a clamped form of it onto the wrapped Qt widget, so the geometry, step and font
 * getters return what was asked for, not what Qt shows. Control holds the window pointer and a
 * QPointer to the widget, and W() and ParentWindow() throw once either is gone. RectControl routes
 * every rectangle change through ApplyGeometry, which ends in the GeometryChanged hook that Slider
 * overrides. PushButton and Slider connect Qt signals to their std::function handlers through
 * CallGuarded, holding a shared_ptr to the control for the handler's run.
 */
#include "gui/controls.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <climits>
#include <cmath>

#include "base/exceptions.h"
#include "base/exception_report.h"
#include "gui/geometry.h"
#include "gui/window.h"

namespace zelborfm {

using internal::ClampInt;
using internal::ClampPosition;
using internal::ClampSize;

// ---------------------------------------------------------------------------
// Control

Control::Control(Window& window, QWidget* widget) : window_(&window), widget_(widget) {}

Control::~Control() {
  // The QPointer becomes null once Qt has destroyed the widget along with the window's widget, so
  // the widget is deleted here only if it still exists, and never twice.
  if (widget_) delete widget_.data();
}

// Built once, on the first call. The null parent makes Control the root that every other class
// chains to through &Control::Class().
const PropertyClass& Control::Class() {
  static const PropertyClass cls("Control", nullptr,
                                 {MakeProperty("Name", &Control::Name, &Control::SetName),
                                  MakeProperty("Index", &Control::Index, &Control::SetIndex)});
  return cls;
}

// Finding this same control under the name is allowed, so a control can be renamed to its own
// name. The check throws before name_ changes, so on failure the old name stays. Once the window
// is gone, no uniqueness check is made.
void Control::SetName(const std::string& name) {
  if (window_) {
    std::shared_ptr<Control> other = window_->ControlByName(name);
    if (other && other.get() != this)
      throw RuntimeException("The window already has a control named \"" + name + "\"");
  }
  name_ = name;
  // The Qt object name follows the name only while the widget still exists.
  if (widget_) widget_->setObjectName(QString::fromStdString(name));
}

Window& Control::ParentWindow() const {
  if (!window_) throw NilObjectException("The window of control \"" + name_ + "\" is gone");
  return *window_;
}

QWidget* Control::Widget() const { return widget_.data(); }

QWidget& Control::W() const {
  if (!widget_) throw NilObjectException("The widget of control \"" + name_ + "\" is gone");
  return *widget_;
}

// ---------------------------------------------------------------------------
// RectControl

RectControl::RectControl(Window& window, QWidget* widget)
    : Control(window, widget), naturalFocusPolicy_(widget->focusPolicy()) {
  // The fields start from the widget's own placement, so reading Left, Top, Width or Height before
  // any setter reports where Qt put it. The widget must not be null, because it is dereferenced
  // here and in the initializer.
  left_ = widget->x();
  top_ = widget->y();
  width_ = widget->width();
  height_ = widget->height();
}

const PropertyClass& RectControl::Class() {
  using C = RectControl;
  static const PropertyClass cls(
      "RectControl", &Control::Class(),
      {MakeProperty("Left", &C::Left, &C::SetLeft), MakeProperty("Top", &C::Top, &C::SetTop),
       MakeProperty("Width", &C::Width, &C::SetWidth),
       MakeProperty("Height", &C::Height, &C::SetHeight),
       MakeProperty("LockLeft", &C::LockLeft, &C::SetLockLeft),
       MakeProperty("LockTop", &C::LockTop, &C::SetLockTop),
       MakeProperty("LockRight", &C::LockRight, &C::SetLockRight),
       MakeProperty("LockBottom", &C::LockBottom, &C::SetLockBottom),
       MakeProperty("TabPanelIndex", &C::TabPanelIndex, &C::SetTabPanelIndex),
       MakeProperty("TabIndex", &C::TabIndex, &C::SetTabIndex),
       MakeProperty("TabStop", &C::TabStop, &C::SetTabStop),
       MakeProperty("Enabled", &C::Enabled, &C::SetEnabled),
       MakeProperty("Visible", &C::Visible, &C::SetVisible),
       MakeProperty("HelpTag", &C::HelpTag, &C::SetHelpTag),
       MakeProperty("AutoDeactivate", &C::AutoDeactivate, &C::SetAutoDeactivate),
       MakeProperty("InitialParent", &C::InitialParent, &C::SetInitialParent)});
  return cls;
}

// Each of the four setters calls ApplyGeometry on its own, so setting all four calls setGeometry
// four times.
void RectControl::SetLeft(int64_t v) {
  left_ = v;
  ApplyGeometry();
}
void RectControl::SetTop(int64_t v) {
  top_ = v;
  ApplyGeometry();
}
void RectControl::SetWidth(int64_t v) {
  // A negative width is stored as 0, so after SetWidth(-5), Width() returns 0.
  width_ = std::max<int64_t>(v, 0);
  ApplyGeometry();
}
void RectControl::SetHeight(int64_t v) {
  height_ = std::max<int64_t>(v, 0);
  ApplyGeometry();
}

// Only the widget gets clamped values; the fields keep the full 64-bit ones. For example, with
// left_ = 5000000000 Qt gets QWIDGETSIZE_MAX while Left() still returns 5000000000.
// GeometryChanged runs after setGeometry, so overrides see the new rectangle.
void RectControl::ApplyGeometry() {
  W().setGeometry(ClampPosition(left_), ClampPosition(top_), ClampSize(width_), ClampSize(height_));
  GeometryChanged();
}

// dx and dy are how much the parent grew. With LockRight and LockLeft both set, the width follows
// the edge; with LockRight alone, the left edge moves so the right margin is kept; without
// LockRight, nothing changes horizontally. For example, if the window widens by 30 with both
// locks, a width of 100 becomes 130; with LockRight alone, a left of 10 becomes 40. A shrink below
// zero is stored as 0, so a width of 20 shrunk by 50 and grown back by 50 ends at 50.
void RectControl::ParentResized(int64_t dx, int64_t dy) {
  if (lockRight_) (lockLeft_ ? width_ : left_) += dx;
  if (lockBottom_) (lockTop_ ? height_ : top_) += dy;
  width_ = std::max<int64_t>(width_, 0);
  height_ = std::max<int64_t>(height_, 0);
  ApplyGeometry();
}

// The index is stored first. The tab order is rebuilt only once the window is built; before that,
// only the field changes.
void RectControl::SetTabIndex(int64_t v) {
  tabIndex_ = v;
  Window& window = ParentWindow();
  if (window.Built()) window.UpdateTabOrder();
}

void RectControl::SetTabStop(bool v) {
  tabStop_ = v;
  // Only the TabFocus bit is cleared from the policy the widget started with, so any other ways of
  // taking focus, such as clicking, are kept. Setting it back to true restores the original policy
  // exactly.
  const auto policy =
      static_cast<Qt::FocusPolicy>(v ? naturalFocusPolicy_ : naturalFocusPolicy_ & ~Qt::TabFocus);
  W().setFocusPolicy(policy);
}

// WA_ForceDisabled is set only by setEnabled(false) on this widget itself, so a control inside a
// disabled parent still reports its own setting, not its effective state.
bool RectControl::Enabled() const { return !W().testAttribute(Qt::WA_ForceDisabled); }
void RectControl::SetEnabled(bool v) { W().setEnabled(v); }

bool RectControl::Visible() const {
  QWidget& w = W();
  // isVisibleTo reports visibility relative to the parent, so a control that was not hidden
  // reports true even while its window is not yet shown.
  return w.parentWidget() ? w.isVisibleTo(w.parentWidget()) : w.isVisible();
}
void RectControl::SetVisible(bool v) { W().setVisible(v); }

std::string RectControl::HelpTag() const { return W().toolTip().toStdString(); }
void RectControl::SetHelpTag(const std::string& v) { W().setToolTip(QString::fromStdString(v)); }

// An empty name means the window's own widget. An unknown name, the control's own name, or a
// control whose widget is gone each throw before anything changes.
void RectControl::SetInitialParent(const std::string& v) {
  Window& window = ParentWindow();
  QWidget* parent = window.Widget();
  if (!v.empty()) {
    std::shared_ptr<Control> found = window.ControlByName(v);
    if (!found)
      throw RuntimeException("InitialParent of \"" + Name() +
                             "\": the window has no control named \"" + v + "\"");
    if (found.get() == this)
      throw RuntimeException("InitialParent of \"" + Name() + "\" names the control itself");
    parent = found->Widget();
    if (!parent) throw NilObjectException("The widget of control \"" + v + "\" is gone");
  }
  QWidget& w = W();
  // The widget is reparented only when the parent actually differs. Its visibility is read before
  // setParent, because Qt hides a reparented widget, and then restored. Left and Top now count
  // from the new parent.
  if (w.parentWidget() != parent) {
    const bool shown = Visible();
    w.setParent(parent);  // hides the widget
    w.setVisible(shown);
  }
  // The name is recorded only after the reparenting succeeded.
  initialParent_ = v;
}

// ---------------------------------------------------------------------------
// PushButton

PushButton::PushButton(Window& window) : RectControl(window, new QPushButton(window.Widget())) {
  QPushButton* button = Button();
  // With auto-default off, a focused button does not become the default on its own, so only
  // SetDefault decides which button Return presses.
  button->setAutoDefault(false);
  // The button is the connection's context object, so the connection ends when the widget is
  // destroyed.
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    CallGuarded([this] {
      // Held for the handler's run, whatever the handler does with the window.
      const std::shared_ptr<Control> keep = weak_from_this().lock();
      if (Action) {
        // The handler is copied before the call, so the handler may reassign or clear Action
        // without destroying the closure that is running.
        const auto handler = Action;
        handler(*this);
      }
    });
  });
}

const PropertyClass& PushButton::Class() {
  using C = PushButton;
  static const PropertyClass cls("PushButton", &RectControl::Class(),
                                 {MakeProperty("Caption", &C::Caption, &C::SetCaption),
                                  MakeProperty("Default", &C::Default, &C::SetDefault),
                                  MakeProperty("Cancel", &C::Cancel, &C::SetCancel),
                                  MakeProperty("ButtonStyle", &C::ButtonStyle, &C::SetButtonStyle),
                                  MakeProperty("TextFont", &C::TextFont, &C::SetTextFont),
                                  MakeProperty("TextSize", &C::TextSize, &C::SetTextSize),
                                  MakeProperty("TextUnit", &C::TextUnit, &C::SetTextUnit),
                                  MakeProperty("Bold", &C::Bold, &C::SetBold),
                                  MakeProperty("Italic", &C::Italic, &C::SetItalic),
                                  MakeProperty("Underline", &C::Underline, &C::SetUnderline)});
  return cls;
}

// Returns nullptr once the widget is gone, because Widget() does.
QPushButton* PushButton::Button() const { return static_cast<QPushButton*>(Widget()); }

std::string PushButton::Caption() const {
  return static_cast<QPushButton&>(W()).text().toStdString();
}
void PushButton::SetCaption(const std::string& v) {
  static_cast<QPushButton&>(W()).setText(QString::fromStdString(v));
}

// default_ is kept next to Qt's own flag, so Default() reads the field.
void PushButton::SetDefault(bool v) {
  default_ = v;
  static_cast<QPushButton&>(W()).setDefault(v);
}

void PushButton::SetTextFont(const std::string& v) {
  text_.font = v;
  ApplyFont();
}
void PushButton::SetTextSize(float v) {
  text_.size = v;
  ApplyFont();
}
void PushButton::SetTextUnit(uint8_t v) {
  text_.unit = v;
  ApplyFont();
}
void PushButton::SetBold(bool v) {
  text_.bold = v;
  ApplyFont();
}
void PushButton::SetItalic(bool v) {
  text_.italic = v;
  ApplyFont();
}
void PushButton::SetUnderline(bool v) {
  text_.underline = v;
  ApplyFont();
}

// The font is rebuilt from scratch on every setter, so the order in which the font properties are
// set does not matter.
void PushButton::ApplyFont() {
  // Only what differs from the defaults is set, so that the button otherwise
  // follows the desktop's font.
  QFont font;
  // "SmallSystem" takes Qt's smallest readable system font. "System" and the empty string keep the
  // default family.
  if (text_.font == "SmallSystem")
    font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  else if (!text_.font.empty() && text_.font != "System")
    font.setFamilies({QString::fromStdString(text_.font)});
  // A size of zero, a negative size, NaN or infinity keeps the system size; larger sizes are
  // capped at 1000. For example, 10 in millimetres gives 10 * 72 / 25.4 ≈ 28.35 pt, and 0.5 in
  // inches gives 36 pt.
  if (text_.size > 0 && std::isfinite(text_.size)) {
    const double size = std::min<double>(text_.size, 1000.0);
    switch (text_.unit) {
      case 1:  // pixels
        // A pixel size below 0.5 would round to 0; it is raised to 1.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
        break;
      case 3:  // inches
        font.setPointSizeF(size * 72.0);
        break;
      case 4:  // millimetres
        font.setPointSizeF(size * 72.0 / 25.4);
        break;
      // Unit 2, 0 and any unknown unit are treated as points.
      default:  // points
        font.setPointSizeF(size);
        break;
    }
  }
  if (text_.bold) font.setBold(true);
  if (text_.italic) font.setItalic(true);
  if (text_.underline) font.setUnderline(true);
  W().setFont(font);
}

// click() emits clicked, so Action runs along the same path as a user press.
void PushButton::Push() { static_cast<QPushButton&>(W()).click(); }

// ---------------------------------------------------------------------------
// Slider

Slider::Slider(Window& window) : RectControl(window, new QSlider(Qt::Horizontal, window.Widget())) {
  QSlider* bar = Bar();
  // The widget starts horizontal; GeometryChanged may stand it upright later.
  bar->setTracking(liveScroll_);
  // Applies the default range 0..100 and the value 0 before any property is set.
  ApplyRange();
  bar->setSingleStep(static_cast<int>(lineStep_));
  bar->setPageStep(static_cast<int>(pageStep_));
  QObject::connect(bar, &QSlider::valueChanged, bar, [this](int value) {
    // Only a change that does not come from ApplyRange, such as the user moving the thumb, updates
    // wanted_. The handler still fires for changes made by ApplyRange.
    if (!applying_) wanted_ = value;
    CallGuarded([this] {
      const std::shared_ptr<Control> keep = weak_from_this().lock();
      if (ValueChanged) {
        const auto handler = ValueChanged;
        handler(*this);
      }
    });
  });
}

const PropertyClass& Slider::Class() {
  using C = Slider;
  static const PropertyClass cls("Slider", &RectControl::Class(),
                                 {MakeProperty("Minimum", &C::Minimum, &C::SetMinimum),
                                  MakeProperty("Value", &C::Value, &C::SetValue),
                                  MakeProperty("Maximum", &C::Maximum, &C::SetMaximum),
                                  MakeProperty("LineStep", &C::LineStep, &C::SetLineStep),
                                  MakeProperty("PageStep", &C::PageStep, &C::SetPageStep),
                                  MakeProperty("LiveScroll", &C::LiveScroll, &C::SetLiveScroll),
                                  MakeProperty("TickStyle", &C::TickStyle, &C::SetTickStyle)});
  return cls;
}

QSlider* Slider::Bar() const { return static_cast<QSlider*>(Widget()); }

void Slider::SetMinimum(int64_t v) {
  minimum_ = v;
  ApplyRange();
}
void Slider::SetMaximum(int64_t v) {
  maximum_ = v;
  ApplyRange();
}

// Reads the widget, so this is the clamped value on screen, not wanted_.
int64_t Slider::Value() const { return static_cast<QSlider&>(W()).value(); }

void Slider::SetValue(int64_t v) {
  wanted_ = v;
  ApplyRange();
}

// While applying_ is set, Qt's own clamping cannot overwrite wanted_, so a later, wider range can
// still reach it. For example, Value 150 with Maximum 100 shows 100; a later SetMaximum(200) shows
// 150. A maximum below the minimum collapses the range: minimum 10 and maximum 5 give 10..10.
void Slider::ApplyRange() {
  QSlider& bar = static_cast<QSlider&>(W());
  applying_ = true;
  const int low = ClampInt(minimum_);
  bar.setRange(low, std::max(low, ClampInt(maximum_)));
  bar.setValue(ClampInt(wanted_));
  applying_ = false;
}

void Slider::SetLineStep(int64_t v) {
  lineStep_ = v;
  // A negative step reaches Qt as 0, while LineStep() still returns the value given.
  static_cast<QSlider&>(W()).setSingleStep(ClampInt(v, 0));
}
void Slider::SetPageStep(int64_t v) {
  pageStep_ = v;
  static_cast<QSlider&>(W()).setPageStep(ClampInt(v, 0));
}

void Slider::SetLiveScroll(bool v) {
  liveScroll_ = v;
  static_cast<QSlider&>(W()).setTracking(v);
}

void Slider::SetTickStyle(int64_t v) {
  tickStyle_ = v;
  // Any value other than 1, 2 or 3 means no ticks.
  QSlider::TickPosition position = QSlider::NoTicks;
  if (v == 1) position = QSlider::TicksAbove;  // also left, when vertical
  if (v == 2) position = QSlider::TicksBelow;  // also right
  if (v == 3) position = QSlider::TicksBothSides;
  static_cast<QSlider&>(W()).setTickPosition(position);
}

// Compares the stored fields, not the clamped widget size; a square slider stays horizontal.
void Slider::GeometryChanged() {
  // Taller than wide: the slider stands upright.
  static_cast<QSlider&>(W()).setOrientation(Height() > Width() ? Qt::Vertical : Qt::Horizontal);
}

}  // namespace zelborfm
