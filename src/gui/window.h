#pragma once
// Windows. A Window subclass builds itself when Build is called: the runtime
// raises its Layout and CreateControls events, then shows it when its
// Visible property says so. Open windows are kept by the runtime; the
// implicit instance of a window class is its open window.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "gui/property_list.h"
#include "base/ref.h"

class QWidget;

namespace zelborfm {

class WindowWidget;

class Window : public PropertyObject, public std::enable_shared_from_this<Window> {
 public:
  static constexpr const char* kClassName = "Window";
  // Needs the GUI application (Runtime); RuntimeException without it.
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  static const PropertyClass& Class();
  const PropertyClass& Properties() const override { return Class(); }
  // The registered class name, by which the implicit instance is found.
  virtual std::string_view ClassName() const { return "Window"; }

  // Raises Layout and CreateControls, sets the keyboard order of the controls,
  // registers the window as open and shows it when Visible is set. Runs once;
  // an exception from the events ends it, and the window does not open.
  void Build();
  bool Built() const { return built_; }
  // True between Build and the window's closing.
  bool IsOpen() const { return open_; }
  // Closes the window as the user would.
  void Close();

  // Controls: created for this window, then added under their name.
  template <typename T>
  std::shared_ptr<T> NewControl() {
    return std::make_shared<T>(*this);
  }
  // Adds control under name (which becomes its Name). RuntimeException when
  // another control of the window has that name, or the control belongs to another window.
  void AddControl(const std::string& name, const std::shared_ptr<Control>& control);
  // The control of that name, or nil.
  std::shared_ptr<Control> ControlByName(std::string_view name) const;
  int64_t ControlCount() const { return static_cast<int64_t>(controls_.size()); }
  // OutOfBoundsException outside 0..ControlCount()-1.
  std::shared_ptr<Control> ControlAt(int64_t index) const;

  // Properties. Width and Height are the content area's.
  int64_t Width() const;
  void SetWidth(int64_t v);
  int64_t Height() const;
  void SetHeight(int64_t v);
  int64_t MinWidth() const { return minWidth_; }
  void SetMinWidth(int64_t v);
  int64_t MinHeight() const { return minHeight_; }
  void SetMinHeight(int64_t v);
  int64_t MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(int64_t v);
  int64_t MaxHeight() const { return maxHeight_; }
  void SetMaxHeight(int64_t v);
  // 0 document window, 1 and 2 modal dialogs, 3 floating, 4 to 6 plain boxes,
  // 7 global floating, 8 sheet (a modal dialog here); others: document window.
  int64_t Frame() const { return frame_; }
  void SetFrame(int64_t v);
  std::string Title() const;
  void SetTitle(const std::string& v);
  bool CloseButton() const { return closeButton_; }
  void SetCloseButton(bool v);
  // False: the window keeps its size, and cannot be maximised.
  bool Resizeable() const { return resizeable_; }
  void SetResizeable(bool v);
  bool MaximizeButton() const { return maximizeButton_; }
  void SetMaximizeButton(bool v);
  bool MinimizeButton() const { return minimizeButton_; }
  void SetMinimizeButton(bool v);
  bool FullScreenButton() const { return fullScreenButton_; }
  void SetFullScreenButton(bool v);
  // Composite and MacProcID only mean something on macOS; kept as given.
  bool Composite() const { return composite_; }
  void SetComposite(bool v) { composite_ = v; }
  int64_t MacProcID() const { return macProcID_; }
  void SetMacProcID(int64_t v) { macProcID_ = v; }
  // 0 and 4: where the window manager puts it; 1 to 3: centred on the screen.
  int64_t Placement() const { return placement_; }
  void SetPlacement(int64_t v) { placement_ = v; }
  // Before Build, whether Build shows the window; after, shows or hides it.
  bool Visible() const;
  void SetVisible(bool v);
  // Qt redraws the content while the window is resized; kept as given.
  bool LiveResize() const { return liveResize_; }
  void SetLiveResize(bool v) { liveResize_ = v; }
  bool FullScreen() const { return fullScreen_; }
  void SetFullScreen(bool v);
  bool HasBackColor() const { return hasBackColor_; }
  void SetHasBackColor(bool v);
  Color BackColor() const { return backColor_; }
  void SetBackColor(Color v);
  // The window has no menu bar of its own; kept as given.
  bool MenuBarVisible() const { return menuBarVisible_; }
  void SetMenuBarVisible(bool v) { menuBarVisible_ = v; }

  // The Qt widget of the window.
  QWidget* Widget() const;
  // True once the window has been drawn on the screen.
  bool Drawn() const;

 protected:
  // Events raised by Build, in this order.
  virtual void Layout() {}
  virtual void CreateControls() {}

 private:
  friend class WindowWidget;
  friend class RectControl;
  friend void DestroyAllWindows();
  void ApplySize();
  void ApplyFlags();
  void ApplyBackColor();
  void ShowAsAsked();
  std::vector<QWidget*> TabOrder() const;
  void UpdateTabOrder();
  void FocusFirstControl();
  void OnClosed();
  void OnResized(int64_t dx, int64_t dy);
  void OnKey(bool cancelKey, bool& handled);

  WindowWidget* widget_;  // owned
  std::vector<std::shared_ptr<Control>> controls_;
  bool built_ = false;
  bool building_ = false;
  bool open_ = false;
  bool visible_ = false;
  int64_t width_ = 300, height_ = 300;
  int64_t minWidth_ = 64, minHeight_ = 64, maxWidth_ = 32000, maxHeight_ = 32000;
  int64_t frame_ = 0;
  bool closeButton_ = true, resizeable_ = true, maximizeButton_ = true, minimizeButton_ = true;
  bool fullScreenButton_ = false, composite_ = false;
  int64_t macProcID_ = 0, placement_ = 0;
  bool liveResize_ = true, fullScreen_ = false, hasBackColor_ = false;
  Color backColor_{0xff, 0xff, 0xff, 0x00};
  bool menuBarVisible_ = true;
};

// The open window registered under className, or nil (_GetImplicitWindow).
std::shared_ptr<Window> GetImplicitWindow(std::string_view className);
// Every open window, in the order they opened.
std::vector<std::shared_ptr<Window>> OpenWindows();
// Closes and destroys every window; the runtime's finalisers call it.
void DestroyAllWindows();

// The implicit instance of window class W: its open window, else a new one,
// built. W declares kRegisteredName.
template <typename W>
Ref<W> ImplicitInstance() {
  std::shared_ptr<Window> window = GetImplicitWindow(W::kRegisteredName);
  if (!window) {
    auto created = std::make_shared<W>();
    created->Build();
    window = created;
  }
  return CastTo<W>(window, "the implicit window");
}

}  // namespace zelborfm
