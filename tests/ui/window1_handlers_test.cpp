// The four handlers of the player window, driven through the real Qt widgets.
// Playback goes to GStreamer's fakesink, and the stream URL points at a
// loopback port where nothing listens.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "gui/application.h"
#include "gui/dialogs.h"
#include "media/stream_player.h"
#include "support/child_process.h"
#include "support/gui/gui_app.h"
#include "support/qt_wait.h"
#include "ui/about.h"
#include "ui/station.h"
#include "ui/window1.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the scope, then puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into a std::string because a pointer returned by getenv may be
  // overwritten by a later setenv. std::nullopt means unset the variable for the scope.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // If the variable did not exist before, it is removed again instead of being left with the
  // scoped value.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// The ScopedEnv members are built when the fixture is constructed, before SetUp, and restored
// after TearDown. That way each Play click in a test already sees the fake sink and the stream
// URL.
class Window1HandlersTest : public testing::GuiTest {
 protected:
  void SetUp() override {
    auto app = std::make_shared<Application>();
    // The About tests read this version back as "v1.0.7".
    app->SetVersionData(1, 0, 7, 0, 0, "", "", "");
    RegisterAppObject(app);
    window_ = Window1::Instance();
  }

  // Gets the Qt widget behind a named control. click() on it runs the control's handler the same
  // way a user's press would.
  QPushButton* Button(const char* name) {
    return qobject_cast<QPushButton*>(window_->ControlByName(name)->Widget());
  }
  QSlider* Bar() { return qobject_cast<QSlider*>(window_->ControlByName("Slider1")->Widget()); }
  // PushButton2 is captioned Play and PushButton1 Stop, following their property lists.
  bool PlayEnabled() { return Button("PushButton2")->isEnabled(); }
  bool StopEnabled() { return Button("PushButton1")->isEnabled(); }

  // streamURL_ is declared before stream_, so it is already initialized when stream_ copies it;
  // swapping the two declarations would read an empty string. The port is a free loopback port, so
  // no server answers there.
  const std::string streamURL_ =
      "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/zelborfm/listen";
  // fakesink lets playback run without an audio device.
  ScopedEnv sink_{"ZELBORFM_AUDIO_SINK", "fakesink"};
  ScopedEnv stream_{"ZELBORFM_STREAM_URL", streamURL_};
  // Unset, so About shows the built-in site host.
  ScopedEnv site_{"ZELBORFM_SITE_URL", std::nullopt};
  Ref<Window1> window_;
};

// One Play click must disable Play, enable Stop and open a Movie on the stream URL. It must also
// start a looping player on that same URL.
TEST_F(Window1HandlersTest, PlayOpensTheStreamPlaysItAndSwapsTheButtons) {
  Button("PushButton2")->click();

  EXPECT_FALSE(PlayEnabled());
  EXPECT_TRUE(StopEnabled());
  Ref<MoviePlayer> player = window_->MoviePlayer1();
  ASSERT_NE(player->Movie(), nullptr);
  EXPECT_EQ(player->Movie()->URL(), streamURL_);
  EXPECT_TRUE(player->IsPlaying());
  ASSERT_NE(player->Player(), nullptr);
  EXPECT_EQ(player->Player()->URL(), streamURL_);
  EXPECT_TRUE(player->Player()->Looping());

  // Nothing listens there: the player gives up on this attempt and waits to
  // reconnect, while the window keeps handling events.
  EXPECT_TRUE(testing::WaitFor(
      [&] { return player->Player()->CurrentState() == StreamPlayer::State::kWaitingToReconnect; },
      15s));
  // A failed connection still counts as playing, and it raises no dialog.
  EXPECT_TRUE(player->IsPlaying());
  EXPECT_TRUE(dialogs_.messages.empty());
}

// Stop keeps the same Movie object; only playback and the button states change.
TEST_F(Window1HandlersTest, StopStopsPlaybackKeepsTheMovieAndSwapsTheButtonsBack) {
  Button("PushButton2")->click();
  const MoviePtr movie = window_->MoviePlayer1()->Movie();
  Button("PushButton1")->click();

  EXPECT_TRUE(PlayEnabled());
  EXPECT_FALSE(StopEnabled());
  EXPECT_FALSE(window_->MoviePlayer1()->IsPlaying());
  EXPECT_EQ(window_->MoviePlayer1()->Player()->CurrentState(), StreamPlayer::State::kStopped);
  EXPECT_EQ(window_->MoviePlayer1()->Movie(), movie);

  // Stopped means stopped: no reconnecting later.
  testing::RunEventLoopFor(200ms);
  // Checked again after 200 ms of event processing, so a reconnect timer left running would have
  // changed the state.
  EXPECT_EQ(window_->MoviePlayer1()->Player()->CurrentState(), StreamPlayer::State::kStopped);
}

// The Movie is compared by pointer: a second Play must build a new one instead of restarting the
// old one.
TEST_F(Window1HandlersTest, EveryPlayOpensTheStreamAnew) {
  Button("PushButton2")->click();
  const MoviePtr first = window_->MoviePlayer1()->Movie();
  Button("PushButton1")->click();
  Button("PushButton2")->click();
  EXPECT_NE(window_->MoviePlayer1()->Movie(), first);
  EXPECT_TRUE(window_->MoviePlayer1()->IsPlaying());
  EXPECT_FALSE(PlayEnabled());
}

// QPushButton::click() does nothing on a disabled button. That is why the first Stop click leaves
// no player (Player() is still null), and why the second Play click changes nothing.
TEST_F(Window1HandlersTest, DisabledButtonsCannotBePressed) {
  Button("PushButton1")->click();  // "Stop" starts disabled
  EXPECT_TRUE(PlayEnabled());
  EXPECT_EQ(window_->MoviePlayer1()->Player(), nullptr);
  Button("PushButton2")->click();
  Button("PushButton2")->click();  // disabled now
  EXPECT_TRUE(StopEnabled());
  EXPECT_TRUE(window_->MoviePlayer1()->IsPlaying());
}

// The slider's initial 250 is never sent to the player, so the volume starts at 256.
TEST_F(Window1HandlersTest, SliderSetsTheVolumeWhenTheThumbIsReleased) {
  QSlider* bar = Bar();
  EXPECT_EQ(window_->MoviePlayer1()->Volume(), 256);  // 250 is not pushed at start

  // Dragging to 0: nothing until the thumb is released (LiveScroll false).
  bar->setSliderDown(true);
  // With tracking off, moving the thumb while it is held down does not change the value, so the
  // handler is not called.
  bar->setSliderPosition(0);
  EXPECT_EQ(window_->MoviePlayer1()->Volume(), 256);
  bar->setSliderDown(false);
  // Releasing the thumb commits position 0 as the value.
  EXPECT_EQ(window_->MoviePlayer1()->Volume(), 0);

  // The keyboard's End key moves it at once.
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  // triggerAction changes the value directly, so the handler runs at once even without tracking.
  EXPECT_EQ(window_->MoviePlayer1()->Volume(), 250);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  // One page step of 20 down from 250 gives 230.
  EXPECT_EQ(window_->MoviePlayer1()->Volume(), 230);
}

// While playing, a volume change reaches the stream player as well as the movie player.
TEST_F(Window1HandlersTest, TheVolumeReachesThePlayer) {
  Button("PushButton2")->click();
  Bar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(window_->MoviePlayer1()->Player()->Volume(), 0);
  Bar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(window_->MoviePlayer1()->Player()->Volume(), 250);
}

// The message is built from the registered version and the built-in site host.
TEST_F(Window1HandlersTest, AboutShowsTheThreeLineMessage) {
  Button("PushButton3")->click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text,
            "ZelborFM v1.0.7\n"
            "From ZelborFM with Love (zelborfm.com)\n"
            "Developed by Zelbor Labs (labs.zelborfm.com)");
  EXPECT_EQ(dialogs_.messages[0].buttons, 0);  // one button
  EXPECT_EQ(dialogs_.messages[0].title, "");
}

TEST_F(Window1HandlersTest, AboutReadsTheVersionAndTheSiteEachTime) {
  ScopedEnv site("ZELBORFM_SITE_URL", "http://127.0.0.1:8080/mirror/");
  UnregisterAppObject();
  auto other = std::make_shared<Application>();
  other->SetVersionData(2, 10, 0, 0, 0, "", "", "");
  RegisterAppObject(other);
  Button("PushButton3")->click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text,
            "ZelborFM v2.10.0\n"
            "From ZelborFM with Love (127.0.0.1)\n"
            "Developed by Zelbor Labs (labs.zelborfm.com)");
}

TEST_F(Window1HandlersTest, AboutChangesNothingWhilePlaying) {
  Button("PushButton2")->click();
  const MoviePtr movie = window_->MoviePlayer1()->Movie();
  Button("PushButton3")->click();
  EXPECT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_FALSE(PlayEnabled());
  EXPECT_TRUE(StopEnabled());
  EXPECT_EQ(window_->MoviePlayer1()->Movie(), movie);
  EXPECT_TRUE(window_->MoviePlayer1()->IsPlaying());
}

// An unparsable stream URL makes opening the movie throw. The exception is printed to stderr as
// unhandled and shown in a dialog with the stop icon. The buttons keep their starting states and
// no movie is set.
TEST_F(Window1HandlersTest, AFailingPlayEndsInTheReportAndKeepsTheButtons) {
  ScopedEnv bad("ZELBORFM_STREAM_URL", "not a url");
  ::testing::internal::CaptureStderr();
  Button("PushButton2")->click();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("Unhandled exception: RuntimeException: Cannot open a movie: \"not a url\""),
            std::string::npos)
      << err;
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_NE(dialogs_.messages[0].text.find("not a URL"), std::string::npos);
  EXPECT_EQ(dialogs_.messages[0].buttons, kMsgBoxStopIcon);
  EXPECT_TRUE(PlayEnabled());
  EXPECT_FALSE(StopEnabled());
  EXPECT_EQ(window_->MoviePlayer1()->Movie(), nullptr);

  // The window still works.
  Button("PushButton3")->click();
  EXPECT_EQ(dialogs_.messages.size(), 2u);
}

// With no application object, the About handler raises NilObjectException, which is both printed
// and shown.
TEST_F(Window1HandlersTest, AboutWithoutApplicationObjectReportsNilObject) {
  UnregisterAppObject();
  ::testing::internal::CaptureStderr();
  Button("PushButton3")->click();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NilObjectException"), std::string::npos) << err;
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_NE(dialogs_.messages[0].text.find("NilObjectException"), std::string::npos);
}

// Unset variables give the built-in constants. Overrides are used as given, and SiteHost extracts
// only the host. An empty site URL counts as unset.
TEST(StationTest, OverridesAndBuiltInValues) {
  {
    ScopedEnv stream("ZELBORFM_STREAM_URL", std::nullopt);
    ScopedEnv site("ZELBORFM_SITE_URL", std::nullopt);
    EXPECT_EQ(station::StreamURL(), station::kStreamURL);
    EXPECT_TRUE(station::StreamURL().ends_with("/listen"));
    EXPECT_EQ(station::SiteURL(), station::kSiteURL);
    EXPECT_EQ(station::SiteHost(), "zelborfm.com");
  }
  {
    ScopedEnv stream("ZELBORFM_STREAM_URL", "http://[::1]:8000/x/listen");
    ScopedEnv site("ZELBORFM_SITE_URL", "http://mirror.example.org:8080");
    EXPECT_EQ(station::StreamURL(), "http://[::1]:8000/x/listen");
    EXPECT_EQ(station::SiteHost(), "mirror.example.org");
  }
  {
    ScopedEnv site("ZELBORFM_SITE_URL", "");  // empty: the built-in one
    EXPECT_EQ(station::SiteURL(), station::kSiteURL);
  }
}

// The first three version numbers are joined with dots in plain decimal, with no thousands
// separators.
TEST(AboutTest, VersionTextIsPlainDigits) {
  Application app;
  app.SetVersionData(1, 0, 7, 0, 0, "", "", "");
  EXPECT_EQ(VersionText(app), "1.0.7");
  Application big;
  big.SetVersionData(12345, 0, 1000000, 0, 0, "", "", "");
  EXPECT_EQ(VersionText(big), "12345.0.1000000");  // no grouping
}

}  // namespace
}  // namespace zelborfm
