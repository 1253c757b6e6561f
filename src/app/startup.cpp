#include "app/startup.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include "app/app.h"
#include "ui/media_controls.h"
#include "ui/window1.h"

namespace zelborfm::startup {

namespace {

void DeclareApplication() {
  // Qt 6 is aware of high-DPI screens by itself.
  QGuiApplication::setApplicationName("ZelborFM");
  // Also keeps Qt from adding a name to the window's title.
  QGuiApplication::setApplicationDisplayName("ZelborFM");
  QGuiApplication::setApplicationVersion(ZELBORFM_VERSION_TEXT);
  QGuiApplication::setDesktopFileName("zelborfm");
  // Read as PNG, said outright: a reader left to find the format itself
  // loads every image format plugin to ask it.
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImageReader reader(QString(":/zelborfm/icons/zelborfm-%1.png").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  QApplication::setWindowIcon(icon);
}

void NewAppInstance() {
  auto app = std::make_shared<App>();
  app->SetVersionData(kMajorVersion, kMinorVersion, kBugVersion, 0, 0, "", "", "");
  RegisterAppObject(app);
}

// The window stays open without our reference: the runtime keeps open windows.
void MakeDefaultView() { Window1::Instance(); }

}  // namespace

void EarlyStartup() {
  DeclareApplication();
  // MD5 and Base64 are linked in (nettle); no file types, no menu handlers.
  NewAppInstance();
}

void LateStartup() {
  MakeDefaultView();
  // The desktop's media controls and media keys reach the window through MPRIS.
  PublishMediaControlsOnSessionBus(*Window1::Instance());
}

int Main() { return Runtime::Main(&EarlyStartup, &LateStartup); }

}  // namespace zelborfm::startup
