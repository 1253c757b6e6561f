// The idle window's peer in the player benchmark: a Qt Widgets window with
// the player's controls (three buttons and a slider) and nothing behind them,
// no GStreamer, no network, no D-Bus. What it holds is what Qt itself costs.
//   zelborfm-bare-window
#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Bare window");
  window.resize(300, 120);
  (new QPushButton("Play", &window))->setGeometry(20, 58, 67, 20);
  (new QPushButton("Stop", &window))->setGeometry(100, 58, 67, 20);
  (new QPushButton("?", &window))->setGeometry(260, 10, 24, 20);
  (new QSlider(Qt::Horizontal, &window))->setGeometry(20, 20, 160, 20);
  window.show();
  return app.exec();
}
