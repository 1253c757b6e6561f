/*
 * Ties Window objects to their Qt widget and keeps the runtime's lists of open and closed windows.
 * The setters store a value and then reapply size, window flags or colour to the widget. Build
 * then lays out and creates the controls, sets the tab ring and the first focus, registers the
 * window as open and shows it when Visible asks for that. WindowWidget passes Qt's close, resize,
 * key and paint events to its owner through CallGuarded. Closing moves the window from the open
 * list to the closed list, and a zero-delay timer releases it once the close event has returned.
 */
#include "gui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "base/exceptions.h"
#include "base/strings.h"
#include "base/exception_report.h"
#include "gui/geometry.h"
#include "gui/window_widget.h"

namespace zelborfm {

namespace {

// Open windows, in the order they opened.
std::vector<std::shared_ptr<Window>>& OpenList() {
  static std::vector<std::shared_ptr<Window>> windows;
  return windows;
}

// Closed windows wait here until the event that closed them has returned.
std::vector<std::shared_ptr<Window>>& ClosedList() {
  static std::vector<std::shared_ptr<Window>> windows;
  return windows;
}

void DestroyClosedWindows() {
  // The windows are taken out before they are released, so ClosedList is already empty while their
  // destructors run. clear() then leaves the moved-from vector in a known empty state.
  const std::vector<std::shared_ptr<Window>> closed = std::move(ClosedList());
  ClosedList().clear();
}

std::function<void()>& DrawnHook() {
  static std::function<void()> hook;
  return hook;
}

using internal::ClampSize;

// These are the same frames that ApplyFlags turns into Qt::Dialog; they also make the window
// application modal.
bool IsModalFrame(int64_t frame) { return frame == 1 || frame == 2 || frame == 8; }

}  // namespace

// ---------------------------------------------------------------------------
// WindowWidget

void WindowWidget::SetDrawnHook(std::function<void()> hook) { DrawnHook() = std::move(hook); }

void WindowWidget::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Only an accepted close reaches the owner, so a close that is ignored keeps the window open and
  // listed.
  if (event->isAccepted() && owner_) CallGuarded([this] { owner_->OnClosed(); });
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FollowSize();
}

void WindowWidget::FollowSize() {
  const QSize now = size();
  // Nothing is reported until SetLastSize has given a valid size. For example, going from 400x300
  // to 450x280 reports dx 50 and dy -20.
  if (owner_ && lastSize_.isValid() && now != lastSize_) {
    const QSize before = lastSize_;
    lastSize_ = now;
    CallGuarded(
        [&] { owner_->OnResized(now.width() - before.width(), now.height() - before.height()); });
  }
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
  bool handled = false;
  const int key = event->key();
  // The keypad flag is masked out so that keypad Enter counts as plain; any other modifier leaves
  // the key to Qt.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (owner_ && plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape))
    CallGuarded([&] { owner_->OnKey(key == Qt::Key_Escape, handled); });
  if (!handled) QWidget::keyPressEvent(event);
}

void WindowWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The hook runs at most once per widget, on its first paint. It is called through a copy, so the
  // hook may replace itself while it runs.
  if (!drawn_) {
    drawn_ = true;
    if (const std::function<void()> hook = DrawnHook()) CallGuarded(hook);
  }
}

// ---------------------------------------------------------------------------
// Window

Window::Window() {
  // A QCoreApplication alone is not enough; the running application must be a QApplication.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw RuntimeException("A window needs the GUI application, and it has not been started");
  // The window owns this raw pointer; the destructor deletes it.
  widget_ = new WindowWidget(this);
  ApplyFlags();
  ApplySize();
}

Window::~Window() {
  // Controls first: each takes its widget along, unless someone still holds it.
  for (const auto& control : controls_) control->Detach();
  controls_.clear();
  // The window's widget is deleted last, after each control has let go of its own widget.
  widget_->Detach();
  delete widget_;
}

const PropertyClass& Window::Class() {
  using C = Window;
  // Built once, on the first call. These are the names a property list may use for a Window, and
  // each type comes from the getter's return type.
  static const PropertyClass cls(
      "Window", nullptr,
      {MakeProperty("Width", &C::Width, &C::SetWidth),
       MakeProperty("Height", &C::Height, &C::SetHeight),
       MakeProperty("MinWidth", &C::MinWidth, &C::SetMinWidth),
       MakeProperty("MinHeight", &C::MinHeight, &C::SetMinHeight),
       MakeProperty("MaxWidth", &C::MaxWidth, &C::SetMaxWidth),
       MakeProperty("MaxHeight", &C::MaxHeight, &C::SetMaxHeight),
       MakeProperty("Frame", &C::Frame, &C::SetFrame),
       MakeProperty("Title", &C::Title, &C::SetTitle),
       MakeProperty("CloseButton", &C::CloseButton, &C::SetCloseButton),
       MakeProperty("Resizeable", &C::Resizeable, &C::SetResizeable),
       MakeProperty("MaximizeButton", &C::MaximizeButton, &C::SetMaximizeButton),
       MakeProperty("MinimizeButton", &C::MinimizeButton, &C::SetMinimizeButton),
       MakeProperty("FullScreenButton", &C::FullScreenButton, &C::SetFullScreenButton),
       MakeProperty("Composite", &C::Composite, &C::SetComposite),
       MakeProperty("MacProcID", &C::MacProcID, &C::SetMacProcID),
       MakeProperty("Placement", &C::Placement, &C::SetPlacement),
       MakeProperty("Visible", &C::Visible, &C::SetVisible),
       MakeProperty("LiveResize", &C::LiveResize, &C::SetLiveResize),
       MakeProperty("FullScreen", &C::FullScreen, &C::SetFullScreen),
       MakeProperty("HasBackColor", &C::HasBackColor, &C::SetHasBackColor),
       MakeProperty("BackColor", &C::BackColor, &C::SetBackColor),
       MakeProperty("MenuBarVisible", &C::MenuBarVisible, &C::SetMenuBarVisible)});
  return cls;
}

QWidget* Window::Widget() const { return widget_; }
bool Window::Drawn() const { return widget_->Drawn(); }

void Window::Build() {
  // building_ also refuses a Build called again from inside Layout or CreateControls.
  if (built_ || building_) throw RuntimeException("The window has been built already");
  // weak_from_this works only when a std::shared_ptr already owns the window; the open list then
  // shares that ownership.
  const std::shared_ptr<Window> self = weak_from_this().lock();
  if (!self) throw RuntimeException("A window must be owned by a std::shared_ptr to be built");
  building_ = true;
  try {
    Layout();
    CreateControls();
  } catch (...) {
    building_ = false;
    throw;
  }
  building_ = false;
  built_ = true;
  // The tab ring is set only now, once every control exists.
  UpdateTabOrder();
  // The sizes set so far are the ones the controls were placed for.
  widget_->SetLastSize(widget_->size());
  FocusFirstControl();
  open_ = true;
  OpenList().push_back(self);
  // visible_ holds any SetVisible made before the build.
  if (visible_) ShowAsAsked();
}

void Window::Close() { widget_->close(); }

void Window::OnClosed() {
  // Returns early when the window was already closed, or when DestroyAllWindows has dropped it.
  if (!open_) return;
  open_ = false;
  auto& list = OpenList();
  const auto it = std::find_if(list.begin(), list.end(), [this](const std::shared_ptr<Window>& w) {
    return w.get() == this;
  });
  if (it == list.end()) return;
  // Kept alive until the close event has returned: the widget is inside it.
  ClosedList().push_back(*it);
  list.erase(it);
  // A zero-delay single shot runs once control is back in the event loop, after the close event
  // has returned.
  QTimer::singleShot(0, QCoreApplication::instance(), &DestroyClosedWindows);
}

void Window::OnResized(int64_t dx, int64_t dy) {
  // Keeps width_ and height_ on the user's size, so a later ApplySize does not undo the drag.
  width_ = widget_->width();
  height_ = widget_->height();
  for (const auto& control : controls_) {
    auto* rect = dynamic_cast<RectControl*>(control.get());
    // Only controls that were placed directly on the window follow its change in size.
    if (rect && rect->InitialParent().empty()) rect->ParentResized(dx, dy);
  }
}

void Window::OnKey(bool cancelKey, bool& handled) {
  for (const auto& control : controls_) {
    auto* button = dynamic_cast<PushButton*>(control.get());
    // Escape picks Cancel buttons and Return or Enter picks Default buttons. The first match in
    // the order controls were added that is enabled and visible is pushed.
    if (!button || !(cancelKey ? button->Cancel() : button->Default())) continue;
    QWidget* w = button->Widget();
    if (w && w->isEnabled() && w->isVisible()) {
      handled = true;
      button->Push();
      return;
    }
  }
}

void Window::AddControl(const std::string& name, const std::shared_ptr<Control>& control) {
  if (!control) throw NilObjectException("AddControl was given a nil control");
  if (control->window_ != this)
    throw RuntimeException("Control \"" + name + "\" belongs to another window");
  control->SetName(name);  // refuses a name another control has
  // Adding the same control again renames it but does not list it twice.
  if (std::find(controls_.begin(), controls_.end(), control) == controls_.end())
    controls_.push_back(control);
}

std::shared_ptr<Control> Window::ControlByName(std::string_view name) const {
  // Matches without regard to case and returns the first match in the order controls were added.
  for (const auto& control : controls_)
    if (EqualsIgnoreCase(control->Name(), name)) return control;
  return nullptr;
}

std::shared_ptr<Control> Window::ControlAt(int64_t index) const {
  // With no controls every index fails, and the message reads "0 to -1".
  if (index < 0 || index >= ControlCount())
    throw OutOfBoundsException("Control index " + std::to_string(index) + " is outside 0 to " +
                               std::to_string(ControlCount() - 1));
  return controls_[static_cast<size_t>(index)];
}

std::vector<QWidget*> Window::TabOrder() const {
  std::vector<const RectControl*> order;
  for (const auto& control : controls_)
    if (auto* rect = dynamic_cast<const RectControl*>(control.get()); rect && rect->Widget())
      order.push_back(rect);
  // stable_sort keeps the order of adding for equal TabIndex values, so A(2), B(0), C(2) becomes
  // B, A, C.
  std::stable_sort(order.begin(), order.end(), [](const RectControl* a, const RectControl* b) {
    return a->TabIndex() < b->TabIndex();
  });
  std::vector<QWidget*> widgets;
  for (const RectControl* rect : order) widgets.push_back(rect->Widget());
  return widgets;
}

void Window::UpdateTabOrder() {
  // Qt's focus chain is a ring; this makes the ring follow TabIndex.
  const std::vector<QWidget*> order = TabOrder();
  // Links each widget to the next one; with fewer than two widgets nothing changes.
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void Window::FocusFirstControl() {
  // Where the ring starts: the lowest TabIndex that can take the focus now.
  for (QWidget* w : TabOrder()) {
    // isVisibleTo judges visibility relative to the window, so this works while the window itself
    // is still hidden.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(widget_)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

// Size ----------------------------------------------------------------------

int64_t Window::Width() const { return widget_->width(); }
// Like Width, this reports the widget's current size, which limits can make different from the
// size that was asked for.
int64_t Window::Height() const { return widget_->height(); }

void Window::SetWidth(int64_t v) {
  width_ = v;
  ApplySize();
}
void Window::SetHeight(int64_t v) {
  height_ = v;
  ApplySize();
}
void Window::SetMinWidth(int64_t v) {
  minWidth_ = v;
  ApplySize();
}
void Window::SetMinHeight(int64_t v) {
  minHeight_ = v;
  ApplySize();
}
void Window::SetMaxWidth(int64_t v) {
  maxWidth_ = v;
  ApplySize();
}
void Window::SetMaxHeight(int64_t v) {
  maxHeight_ = v;
  ApplySize();
}

void Window::SetResizeable(bool v) {
  resizeable_ = v;
  ApplySize();
  ApplyFlags();  // a window of fixed size offers no maximise button
}

// The setters call this after changing a field. The constructor calls it too, with the initial
// field values.
void Window::ApplySize() {
  const int w = ClampSize(width_);
  const int h = ClampSize(height_);
  if (!resizeable_) {
    // A fixed size overrides the min and max settings.
    widget_->setFixedSize(w, h);
  } else {
    widget_->setMinimumSize(ClampSize(minWidth_), ClampSize(minHeight_));
    // The maximum is never below the minimum: if the clamped MaxWidth is 200 and the clamped
    // MinWidth is 300, the maximum becomes 300.
    widget_->setMaximumSize(std::max(ClampSize(maxWidth_), ClampSize(minWidth_)),
                            std::max(ClampSize(maxHeight_), ClampSize(minHeight_)));
    widget_->resize(w, h);
  }
  // While the window is built, sizes are the ones the controls get placed
  // for; later changes move the locked controls. A hidden window gets no
  // resize event, so they are followed here as well.
  if (!built_)
    widget_->SetLastSize(widget_->size());
  else
    widget_->FollowSize();
}

// Frame and title bar -------------------------------------------------------

void Window::SetFrame(int64_t v) {
  frame_ = v;
  ApplyFlags();
}
void Window::SetCloseButton(bool v) {
  closeButton_ = v;
  ApplyFlags();
}
void Window::SetMaximizeButton(bool v) {
  maximizeButton_ = v;
  ApplyFlags();
}
void Window::SetMinimizeButton(bool v) {
  minimizeButton_ = v;
  ApplyFlags();
}
void Window::SetFullScreenButton(bool v) {
  fullScreenButton_ = v;
  ApplyFlags();
}

// Rebuilds the Qt flags from the frame and the button settings. Frames 1, 2 and 8 become dialogs,
// 3 a tool window, 4 to 6 frameless, and 7 a tool window that stays on top.
void Window::ApplyFlags() {
  Qt::WindowFlags flags;
  switch (frame_) {
    case 1:
    case 2:
    case 8:
      flags = Qt::Dialog;
      break;
    case 3:
      flags = Qt::Tool;
      break;
    case 4:
    case 5:
    case 6:
      flags = Qt::Window | Qt::FramelessWindowHint;
      break;
    case 7:
      flags = Qt::Tool | Qt::WindowStaysOnTopHint;
      break;
    default:
      flags = Qt::Window;
      break;
  }
  // Frameless windows get no title bar, so none of the button settings apply to them.
  if (!(flags & Qt::FramelessWindowHint)) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeButton_) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (minimizeButton_) flags |= Qt::WindowMinimizeButtonHint;
    if (maximizeButton_ && resizeable_) flags |= Qt::WindowMaximizeButtonHint;
    if (fullScreenButton_) flags |= Qt::WindowFullscreenButtonHint;
  }
  // Returning on unchanged flags avoids the hide and show that setWindowFlags causes.
  if (flags == widget_->windowFlags()) return;
  // Read before setWindowFlags hides the widget. Before Build this is false, so the window stays
  // hidden until Build shows it.
  const bool shown = built_ && !widget_->isHidden();
  widget_->setWindowFlags(flags);  // hides the window
  widget_->setWindowModality(IsModalFrame(frame_) ? Qt::ApplicationModal : Qt::NonModal);
  if (shown) widget_->show();
}

std::string Window::Title() const { return widget_->windowTitle().toStdString(); }
void Window::SetTitle(const std::string& v) { widget_->setWindowTitle(QString::fromStdString(v)); }

// Showing -------------------------------------------------------------------

bool Window::Visible() const { return built_ ? !widget_->isHidden() : visible_; }

void Window::SetVisible(bool v) {
  visible_ = v;
  if (!built_) return;  // Build shows it, with its controls
  if (v)
    ShowAsAsked();
  else
    widget_->hide();
}

void Window::ShowAsAsked() {
  // Frames only a hidden window, so showing a window that is already up does not move it. A
  // 400x300 window is placed with its centre on the centre of the available area.
  if (placement_ >= 1 && placement_ <= 3 && widget_->isHidden()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      widget_->move(area.center() - QPoint(widget_->width() / 2, widget_->height() / 2));
    }
  }
  if (fullScreen_)
    widget_->showFullScreen();
  else
    widget_->show();
}

void Window::SetFullScreen(bool v) {
  fullScreen_ = v;
  // Before the build or while hidden, the value is only stored; ShowAsAsked applies it later.
  if (built_ && !widget_->isHidden()) {
    if (v)
      widget_->showFullScreen();
    else
      widget_->showNormal();
  }
}

// Background ----------------------------------------------------------------

void Window::SetHasBackColor(bool v) {
  hasBackColor_ = v;
  ApplyBackColor();
}
void Window::SetBackColor(Color v) {
  backColor_ = v;
  ApplyBackColor();
}

// Qt's alpha is the inverse of Color's: 0 becomes 255 (opaque), and 55 becomes 200.
void Window::ApplyBackColor() {
  if (hasBackColor_) {
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, QColor(backColor_.red, backColor_.green, backColor_.blue,
                                              255 - backColor_.alpha));
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
  } else if (widget_->testAttribute(Qt::WA_SetPalette)) {
    widget_->setPalette(QPalette());
    widget_->setAttribute(Qt::WA_SetPalette, false);
    widget_->setAutoFillBackground(false);
  }
}

// The runtime's list of windows -------------------------------------------

std::shared_ptr<Window> GetImplicitWindow(std::string_view className) {
  // Returns the first open window, in opening order, whose class name matches exactly.
  for (const auto& window : OpenList())
    if (window->IsOpen() && window->ClassName() == className) return window;
  return nullptr;
}

// Returns a copy, so the caller may iterate it while windows close.
std::vector<std::shared_ptr<Window>> OpenWindows() { return OpenList(); }

void DestroyAllWindows() {
  // open_ is cleared so that a later OnClosed returns early. Windows that are held elsewhere
  // outlive all.clear().
  std::vector<std::shared_ptr<Window>> all = std::move(OpenList());
  OpenList().clear();
  for (const auto& window : all) window->open_ = false;
  all.clear();
  DestroyClosedWindows();
}

}  // namespace zelborfm
