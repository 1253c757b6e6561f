// The program's start-up: the application object with its version numbers
// before the window, the window built once, the event loop, the exit status.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "base/exceptions.h"
#include "gui/window.h"
#include "support/gui/gui_app.h"
#include "support/qt_wait.h"
#include "ui/about.h"
#include "ui/window1.h"

namespace zelborfm {
namespace {

using StartupTest = testing::GuiTest;

// EarlyStartup alone must leave a registered App with version 1.0.7, with no window built and none
// open.
TEST_F(StartupTest, EarlyStartupRegistersAppWithVersionDataBeforeAnyWindow) {
  startup::EarlyStartup();
  Ref<App> app = App::Current();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->MajorVersion(), 1);
  EXPECT_EQ(app->MinorVersion(), 0);
  EXPECT_EQ(app->BugVersion(), 7);
  EXPECT_EQ(app->NonReleaseVersion(), 0);
  EXPECT_EQ(app->StageCode(), 0);
  EXPECT_EQ(app->LongVersion(), "");
  EXPECT_EQ(app->ShortVersion(), "");
  EXPECT_EQ(app->PackageInfo(), "");
  // The text is 1.0.7, made from the three numbers above, and it must match ZELBORFM_VERSION_TEXT
  // given to the build.
  EXPECT_EQ(VersionText(*app), "1.0.7");
  EXPECT_EQ(VersionText(*app), ZELBORFM_VERSION_TEXT);
  EXPECT_EQ(app->OpenCount(), 0);
  // No window yet.
  EXPECT_EQ(GetImplicitWindow(Window1::kRegisteredName), nullptr);
  EXPECT_TRUE(OpenWindows().empty());
  // The same object every time; never a new one.
  EXPECT_EQ(App::Current().get(), app.get());
}

TEST_F(StartupTest, EarlyStartupGivesTheApplicationItsNameAndIcon) {
  startup::EarlyStartup();
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "ZelborFM");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "zelborfm");
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  // The window icon must offer each size that IconTest below finds as a PNG under packaging/icons.
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
}

TEST_F(StartupTest, LateStartupBuildsTheShownPlayerWindowOnce) {
  startup::EarlyStartup();
  startup::LateStartup();
  std::shared_ptr<Window> window = GetImplicitWindow(Window1::kRegisteredName);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(OpenWindows().size(), 1u);
  EXPECT_TRUE(window->Widget()->isVisible());
  // Five controls: the media player, the three buttons and the slider that Window1 creates.
  EXPECT_EQ(window->ControlCount(), 5);
  EXPECT_FALSE(window->Widget()->windowIcon().isNull());
}

TEST_F(StartupTest, MainRunsUntilTheWindowClosesRaisesOpenOnceAndExitsWithZero) {
  // Close the window as a user would, once Open has come.
  int64_t openCountAtClose = -1;
  bool drawnAtOpen = false;
  QTimer watcher;
  // Main blocks in the event loop, so this timer polls every 5 ms. It closes the window only once
  // OpenCount is above zero, and first records whether the window was drawn by then.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    std::shared_ptr<Application> app = GetAppObject();
    if (!app || app->OpenCount() == 0) return;
    watcher.stop();
    std::shared_ptr<Window> window = GetImplicitWindow(Window1::kRegisteredName);
    drawnAtOpen = window && window->Drawn();
    openCountAtClose = app->OpenCount();
    if (window) window->Close();
  });
  watcher.start(5);
  const int status = startup::Main();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(openCountAtClose, 1);
  EXPECT_TRUE(drawnAtOpen);
  EXPECT_EQ(App::Current()->OpenCount(), 1);
  // Closing the window drops the implicit instance, and no message box was shown along the way.
  EXPECT_EQ(GetImplicitWindow(Window1::kRegisteredName), nullptr);
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(StartupTest, AFailingStartUpEndsInTheReportWithoutWindowOrLoop) {
  // A second application object cannot be registered: early start-up fails.
  auto first = std::make_shared<Application>();
  RegisterAppObject(first);
  ::testing::internal::CaptureStderr();
  const int status = startup::Main();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(
      err.find(
          "Unhandled exception: RuntimeException: An application object is registered already"),
      std::string::npos)
      << err;
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(OpenWindows().empty());
  EXPECT_EQ(GetAppObject(), first);
}

TEST_F(StartupTest, TheAppAccessorNeverCreatesAndChecksTheClass) {
  // With nothing registered, App::Current returns nil rather than creating an App, and a call
  // through it throws NilObjectException; a plain Application in its place fails the cast to App.
  Ref<App> none = App::Current();
  EXPECT_FALSE(none);
  EXPECT_THROW(none->MajorVersion(), NilObjectException);
  RegisterAppObject(std::make_shared<Application>());
  EXPECT_THROW(App::Current(), IllegalCastException);
}

TEST(IconTest, EachPNGHasItsSize) {
  const char* source = std::getenv("ZELBORFM_SOURCE_DIR");
  // ZELBORFM_SOURCE_DIR, when set and not empty, overrides the source directory compiled into the
  // test.
  const std::string dir =
      std::string(source && *source ? source : ZELBORFM_TEST_SOURCE_DIR) + "/packaging/icons/";
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QImage image(QString::fromStdString(dir + "zelborfm-" + std::to_string(size) + ".png"));
    ASSERT_FALSE(image.isNull()) << size;
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_TRUE(image.hasAlphaChannel());
  }
}

}  // namespace
}  // namespace zelborfm
