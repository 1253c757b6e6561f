// The update check as the program runs it: from the Open event, after the
// player window has been drawn, against the site of ZELBORFM_SITE_URL.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "app/app.h"
#include "app/startup.h"
#include "gui/window.h"
#include "support/gui/gui_app.h"
#include "support/scripted_server.h"
#include "ui/window1.h"

namespace zelborfm::testing {
namespace {

class AppUpdateTest : public GuiTest {
 protected:
  void TearDown() override {
    setenv("ZELBORFM_SITE_URL", kNowhere, 1);
    GuiTest::TearDown();
  }

  // Runs the program until its window closes; the window is closed once the
  // Open event is over. Returns the exit status.
  int RunProgram(const std::string& site) {
    setenv("ZELBORFM_SITE_URL", site.c_str(), 1);
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      std::shared_ptr<Application> app = GetAppObject();
      if (!app || app->OpenCount() == 0) return;
      // What the user does while the check waits is handled before the offer,
      // and a close then cancels it: an offer expected comes first.
      if (waitForOffer_ && dialogs_.messages.empty()) return;
      watcher.stop();
      if (auto window = GetImplicitWindow(Window1::kRegisteredName)) {
        usable_ = window->Widget()->isVisible() && window->Drawn();
        window->Close();
      }
    });
    dialogs_.answer = kAnswerYes;
    drawnWhenAsked_ = false;
    SetMsgBoxHandler([this](const MsgBoxRequest& r) {
      auto window = GetImplicitWindow(Window1::kRegisteredName);
      drawnWhenAsked_ = window && window->Drawn();
      dialogs_.messages.push_back(r);
      return dialogs_.answer;
    });
    watcher.start(5);
    return startup::Main();
  }

  bool usable_ = false;
  bool drawnWhenAsked_ = false;
  bool waitForOffer_ = false;
};

TEST_F(AppUpdateTest, ANewVersionIsOfferedOverTheDrawnWindow) {
  ScriptedServer site(
      {ServerScript().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n1.0.8\n")});
  const std::string url = "http://127.0.0.1:" + std::to_string(site.Port());
  waitForOffer_ = true;
  EXPECT_EQ(RunProgram(url), 0);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text,
            "Dear friend. We've released a new version 1.0.8. Would you like to update it now?");
  EXPECT_TRUE(drawnWhenAsked_) << "the user sees the player before the check waits";
  EXPECT_EQ(dialogs_.urls, std::vector<std::string>{url});
  EXPECT_TRUE(usable_);
  ASSERT_EQ(site.Received().size(), 1u);
  EXPECT_EQ(site.Received()[0].rfind("GET /version HTTP/1.0\r\n", 0), 0u);
}

TEST_F(AppUpdateTest, AnUnreachableSiteShowsNothing) {
  EXPECT_EQ(RunProgram("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())), 0);
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.urls.empty());
  EXPECT_TRUE(usable_) << "the player works as usual";
}

}  // namespace
}  // namespace zelborfm::testing
