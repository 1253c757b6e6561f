#pragma once
// The Qt widget behind a Window (internal to the GUI runtime).
#include <QWidget>
#include <functional>

namespace zelborfm {

class Window;

class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(Window* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }
  bool Drawn() const { return drawn_; }
  // The size the controls are placed for.
  void SetLastSize(QSize size) { lastSize_ = size; }
  // Moves locked controls by the change since the last size.
  void FollowSize();

  // Called once for each window, after its first drawing.
  static void SetDrawnHook(std::function<void()> hook);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Window* owner_;
  bool drawn_ = false;
  QSize lastSize_;
};

}  // namespace zelborfm
