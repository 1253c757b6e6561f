// Closing the player ends the program at once, whatever the player is doing:
// the whole start-up sequence and event loop (startup::Main) run here, the
// window's "Play" is pressed, and the window is closed the way the window
// system's close button does it. Then the finalisers' part that ends the
// player runs, as after the event loop of the real program.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "gui/window.h"
#include "media/stream_player.h"
#include "support/child_process.h"
#include "support/gui/gui_app.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/window1.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using State = StreamPlayer::State;
using testing::ScriptedServer;
using testing::ServerScript;

// The window system's close button: a close event posted to the window. Safe
// from any thread, and it waits in the queue while the GUI thread is busy.
void AskToClose(const Window& window) {
  QCoreApplication::postEvent(window.Widget()->windowHandle(), new QCloseEvent);
}

Ref<Window1> PlayerWindow() {
  return CastTo<Window1>(GetImplicitWindow(Window1::kRegisteredName), "the player window");
}

class ShutdownTest : public testing::GuiTest {
 protected:
  void TearDown() override {
    ::setenv("ZELBORFM_SITE_URL", testing::kNowhere, 1);
    ::unsetenv("ZELBORFM_STREAM_URL");
    ::unsetenv("ZELBORFM_AUDIO_SINK");
    testing::GuiTest::TearDown();
  }

  // Runs the program. Once the Open event is over, onOpen runs; then
  // readyToClose is asked every 5 ms and, once it says so, the window is
  // asked to close. Returns the exit status.
  int RunProgram(const std::function<void(Window1&)>& onOpen,
                 const std::function<bool(Window1&)>& readyToClose) {
    QTimer watcher;
    bool opened = false;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      std::shared_ptr<Application> app = GetAppObject();
      Ref<Window1> window = PlayerWindow();
      if (!app || app->OpenCount() == 0 || !window) return;
      if (!opened) {
        opened = true;
        if (onOpen) onOpen(*window);
        return;
      }
      if (!readyToClose(*window)) return;
      watcher.stop();
      closeAsked_.start();
      AskToClose(*window);
    });
    watcher.start(5);
    const int status = startup::Main();
    mainReturnedMs_ = closeAsked_.isValid() ? closeAsked_.elapsed() : -1;
    // What the runtime's finalisers do after the loop: the windows go, and
    // with them the player.
    QElapsedTimer finalisers;
    finalisers.start();
    DestroyAllWindows();
    finalisersMs_ = finalisers.elapsed();
    return status;
  }

  static void PressPlay(Window1& window) {
    qobject_cast<QPushButton*>(window.PushButton2()->Widget())->click();
  }
  static StreamPlayer* Player(Window1& window) { return window.MoviePlayer1()->Player(); }

  QElapsedTimer closeAsked_;
  qint64 mainReturnedMs_ = -1;
  qint64 finalisersMs_ = -1;
};

// What the player is doing when the window is closed.
struct Situation {
  const char* name;
  std::function<std::vector<ServerScript>(const std::string& mp3)> station;
  std::function<bool(StreamPlayer&, ScriptedServer&, qint64 sincePlayMs)> ready;
};
void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

const char* const kAudioHead = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";

class CloseWhileTest : public ShutdownTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(CloseWhileTest, ClosingTheWindowEndsTheProgramWithinASecond) {
  const Situation& situation = GetParam();
  testing::TempDir dir;
  const std::string mp3 = dir.File("tone.mp3");
  testing::WriteToneFile(mp3, testing::AudioFormat::kMp3, 20);
  ScriptedServer station(situation.station(testing::ReadTextFile(mp3)));
  ::setenv("ZELBORFM_STREAM_URL", station.URL("/listen").c_str(), 1);
  // In real time, as a sound card plays.
  ::setenv("ZELBORFM_AUDIO_SINK", "fakesink sync=true", 1);

  QElapsedTimer sincePlay;
  std::vector<State> states;
  const int status = RunProgram(
      [&](Window1& window) {
        PressPlay(window);
        sincePlay.start();
        Player(window)->StateChanged = [&](State s) { states.push_back(s); };
      },
      [&](Window1& window) {
        StreamPlayer* player = Player(window);
        return player && situation.ready(*player, station, sincePlay.elapsed());
      });
  EXPECT_EQ(status, 0);
  ASSERT_GE(mainReturnedMs_, 0) << "the window was never closed";
  std::printf("%s: the event loop ended %lld ms after the close, the finalisers took %lld ms\n",
              situation.name, static_cast<long long>(mainReturnedMs_),
              static_cast<long long>(finalisersMs_));
  EXPECT_LT(mainReturnedMs_ + finalisersMs_, 1000);
  EXPECT_EQ(GetImplicitWindow(Window1::kRegisteredName), nullptr);
  EXPECT_TRUE(dialogs_.messages.empty());

  // Nothing of the player goes on.
  const int accepted = station.Accepted();
  testing::RunEventLoopFor(1500ms);
  EXPECT_EQ(station.Accepted(), accepted) << "the closed player reconnected";
}

INSTANTIATE_TEST_SUITE_P(
    Situations, CloseWhileTest,
    ::testing::Values(
        Situation{"Playing",
                  [](const std::string& mp3) {
                    return std::vector{ServerScript().ReadRequest().Send(kAudioHead + mp3).Hold()};
                  },
                  [](StreamPlayer& player, ScriptedServer&, qint64) {
                    return player.CurrentState() == State::kPlaying;
                  }},
        Situation{
            "WaitingToReconnect",
            [](const std::string&) {
              return std::vector{
                  ServerScript().ReadRequest().Send("HTTP/1.0 404 Not Found\r\n\r\n").Close()};
            },
            [](StreamPlayer& player, ScriptedServer&, qint64) {
              return player.CurrentState() == State::kWaitingToReconnect;
            }},
        Situation{"ConnectingToASilentStation",
                  [](const std::string&) { return std::vector{ServerScript().Hold()}; },
                  [](StreamPlayer& player, ScriptedServer& station, qint64 sincePlay) {
                    return station.Accepted() >= 1 && sincePlay > 500 &&
                           player.CurrentState() == State::kConnecting;
                  }},
        // Half a second of audio, then the station goes quiet with the
        // connection open: the player has drained what it had.
        Situation{"StalledInTheMiddleOfTheStream",
                  [](const std::string& mp3) {
                    return std::vector{
                        ServerScript().ReadRequest().Send(kAudioHead + mp3.substr(0, 8000)).Hold()};
                  },
                  [](StreamPlayer& player, ScriptedServer&, qint64 sincePlay) {
                    return sincePlay > 1500 && player.Playing();
                  }}),
    [](const auto& p) { return std::string(p.param.name); });

// The update check waits inside the Open event, where the window does not
// respond; a close asked for meanwhile takes effect as soon as the check
// ends, and the user who closed the player is not offered an update.
TEST_F(ShutdownTest, ACloseDuringTheUpdateCheckTakesEffectWhenTheCheckEnds) {
  constexpr auto kSiteDelay = 1500ms;
  ScriptedServer site({ServerScript()
                           .ReadRequest()
                           .Delay(kSiteDelay)
                           .Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n1.0.8\n")
                           .Close()});
  ::setenv("ZELBORFM_SITE_URL", ("http://127.0.0.1:" + std::to_string(site.Port())).c_str(), 1);
  dialogs_.answer = kAnswerYes;

  // The GUI thread is inside the check: the close comes from another one,
  // once the site has the request.
  QElapsedTimer closeAsked;
  std::atomic<bool> asked{false};
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop && site.Accepted() < 1) std::this_thread::sleep_for(5ms);
    if (stop) return;
    std::this_thread::sleep_for(100ms);  // the request is in, the answer is not
    std::shared_ptr<Window> window = GetImplicitWindow(Window1::kRegisteredName);
    if (!window) return;
    closeAsked.start();
    AskToClose(*window);
    asked = true;
  });
  const int status = startup::Main();
  const qint64 returnedMs = asked ? closeAsked.elapsed() : -1;
  stop = true;
  closer.join();

  EXPECT_EQ(status, 0);
  ASSERT_TRUE(asked) << "the close was never asked for";
  std::printf("the event loop ended %lld ms after the close; the site answered after %lld ms\n",
              static_cast<long long>(returnedMs), static_cast<long long>(kSiteDelay.count() - 100));
  EXPECT_GE(returnedMs, kSiteDelay.count() - 100 - 50) << "the check was cut short";
  EXPECT_LT(returnedMs, kSiteDelay.count() - 100 + 1000);
  EXPECT_TRUE(dialogs_.messages.empty()) << "offered an update to a user who closed the player";
  EXPECT_TRUE(dialogs_.urls.empty());
  EXPECT_EQ(App::Current()->OpenCount(), 1);
  EXPECT_EQ(GetImplicitWindow(Window1::kRegisteredName), nullptr);
}

}  // namespace
}  // namespace zelborfm
