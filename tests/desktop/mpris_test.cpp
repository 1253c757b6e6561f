// The player in the desktop's media controls: the real window (offscreen)
// published on a private session bus, driven by the real playerctl and
// dbus-send, playing a real Icecast station on loopback into a WAV capture.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/gui/player_window.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "ui/media_controls.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using testing::IcecastServer;
using testing::IcecastStation;
using testing::ReadWav;
using testing::RunEventLoopFor;
using testing::SessionBus;
using testing::WaitFor;

using testing::kToneRms;

// Fixture for the media-controls tests. It skips when the bus tools or the Icecast tools are
// missing. Otherwise it starts a private session bus and a station, opens the window so that its
// playback goes into a WAV file, and publishes the window on that bus.
class MprisTest : public testing::PlayerWindowTest {
 protected:
  // Each GTEST_SKIP returns from SetUp, so nothing after it runs. The bus and the station come
  // first because the window needs the station's URL and publishing needs the bus's address.
  void SetUp() override {
    if (!SessionBus::Available()) GTEST_SKIP() << "dbus-daemon, playerctl or dbus-send missing";
    if (!IcecastServer::Available()) GTEST_SKIP() << "icecast2, ezstream or gst-launch missing";
    bus_ = std::make_unique<SessionBus>();
    station_ = std::make_unique<IcecastStation>();
    OpenPlayerWindow(station_->URL(),
                     "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! "
                     "filesink buffer-mode=unbuffered location=\"" +
                         wav_ + "\"");
    // The static counter gives each test its own connection name. QDBusConnection hands back an
    // existing connection when the name is already registered, so a reused name could return a
    // stale connection.
    static std::atomic<int> count{0};
    connectionName_ = QString("mpris-test-%1").arg(++count);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), connectionName_);
    std::string why;
    // `why` carries the reason publishing failed, and the assertion prints it.
    ASSERT_TRUE(PublishMediaControls(*window_, connection, &why)) << why;
  }
  // The base teardown runs first; the named connection is dropped only afterwards.
  void TearDown() override {
    PlayerWindowTest::TearDown();
    QDBusConnection::disconnectFromBus(connectionName_);
  }

  // A property read with dbus-send: its printed reply.
  std::string Get(const std::string& interface, const std::string& property) {
    // Returns the printed reply of dbus-send, which holds the type and the value (for example
    // "double 1"). Callers therefore match substrings rather than the whole text.
    return bus_
        ->Run({"dbus-send", "--print-reply", "--dest=" + std::string(kMprisServiceName),
               kMprisObjectPath, "org.freedesktop.DBus.Properties.Get", "string:" + interface,
               "string:" + property})
        .out;
  }
  // The variant is written in dbus-send's typed form, such as "variant:double:0.2". The result
  // keeps the exit status, so a refused Set shows up as a nonzero status.
  testing::Captured SetVolume(const std::string& variant) {
    return bus_->Run({"dbus-send", "--print-reply", "--dest=" + std::string(kMprisServiceName),
                      kMprisObjectPath, "org.freedesktop.DBus.Properties.Set",
                      "string:org.mpris.MediaPlayer2.Player", "string:Volume", variant});
  }

  // Drops the 44-byte WAV header and divides by 44100 × 4 bytes a second (16-bit stereo). For
  // example, 44 + 352800 bytes gives 2.0 s. A missing or shorter file gives 0.
  double CapturedSeconds() const {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(wav_, ec);
    return ec || bytes < 44 ? 0 : static_cast<double>(bytes - 44) / (44100.0 * 4);
  }
  bool WaitForAudio(double seconds) {
    return WaitFor([&] { return CapturedSeconds() >= seconds; }, 20s);
  }
  // Playing and Idle are read from the buttons: Play is disabled and Stop is enabled while
  // playing. Any other mix makes both false, which is why the tests check both.
  bool Playing() {
    return !Button("PushButton2")->isEnabled() && Button("PushButton1")->isEnabled();
  }
  bool Idle() { return Button("PushButton2")->isEnabled() && !Button("PushButton1")->isEnabled(); }

  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<IcecastStation> station_;
  QString connectionName_;
  // out_ is declared before wav_, and members are built in declaration order, so out_ exists when
  // wav_ asks it for a file name.
  testing::TempDir out_;
  std::string wav_ = out_.File("mpris.wav");
};

TEST_F(MprisTest, ListedWithItsIdentityAndWhatItCanDo) {
  EXPECT_NE(bus_->Run({"playerctl", "-l"}).out.find("zelborfm"), std::string::npos);
  struct {
    const char* interface;
    const char* property;
    const char* expected;
  } rows[] = {
      {"org.mpris.MediaPlayer2", "Identity", "string \"ZelborFM\""},
      {"org.mpris.MediaPlayer2", "DesktopEntry", "string \"zelborfm\""},
      {"org.mpris.MediaPlayer2", "CanQuit", "boolean true"},
      {"org.mpris.MediaPlayer2", "CanRaise", "boolean true"},
      {"org.mpris.MediaPlayer2.Player", "PlaybackStatus", "string \"Stopped\""},
      {"org.mpris.MediaPlayer2.Player", "CanSeek", "boolean false"},
      {"org.mpris.MediaPlayer2.Player", "CanGoNext", "boolean false"},
      {"org.mpris.MediaPlayer2.Player", "CanGoPrevious", "boolean false"},
      {"org.mpris.MediaPlayer2.Player", "CanPlay", "boolean true"},
      {"org.mpris.MediaPlayer2.Player", "Volume", "double 1"},  // the slider at 250 of 250
  };
  for (const auto& row : rows) {
    std::string reply = Get(row.interface, row.property);
    EXPECT_NE(reply.find(row.expected), std::string::npos) << row.property << ": " << reply;
  }
}

// Each command does what the window's button does, and the buttons swap.
TEST_F(MprisTest, PlayStopPlayPauseAndPauseWorkTheWindowsButtons) {
  // The buttons are checked right after each playerctl call returns, with no wait.
  ASSERT_TRUE(Idle());
  bus_->Playerctl({"play"});
  ASSERT_TRUE(Playing());
  EXPECT_EQ(bus_->Playerctl({"status"}), "Playing");
  ASSERT_TRUE(WaitForAudio(2.0)) << station_->Server().Log();
  // The first 0.5 s is skipped, so the decoder's start does not count in the level.
  EXPECT_NEAR(ReadWav(wav_).Rms(0.5, 2.0), kToneRms, 0.05);

  bus_->Playerctl({"stop"});
  EXPECT_TRUE(Idle());
  EXPECT_EQ(bus_->Playerctl({"status"}), "Stopped");
  // If the file size is unchanged after a second of event loop, the sink wrote nothing after stop.
  auto size = std::filesystem::file_size(wav_);
  RunEventLoopFor(1000ms);
  EXPECT_EQ(std::filesystem::file_size(wav_), size) << "audio went on after stop";

  // "pause" leaves the player stopped, reported as "Stopped". A second "play" or "pause" changes
  // nothing, while "play-pause" toggles from whichever state the previous step left.
  struct {
    const char* command;
    bool playing;
  } steps[] = {{"play-pause", true}, {"play-pause", false}, {"play", true},
               {"play", true},       {"pause", false},      {"pause", false}};
  for (const auto& step : steps) {
    bus_->Playerctl({step.command});
    EXPECT_EQ(Playing(), step.playing) << step.command;
    EXPECT_EQ(Idle(), !step.playing) << step.command;
    EXPECT_EQ(bus_->Playerctl({"status"}), step.playing ? "Playing" : "Stopped") << step.command;
  }
}

TEST_F(MprisTest, VolumeMovesTheSliderAndTheSliderTheVolume) {
  bus_->Playerctl({"play"});
  ASSERT_TRUE(WaitForAudio(1.0)) << station_->Server().Log();
  // The bus volume 0.0 to 1.0 maps onto the slider's 0 to 250, and the player's volume equals the
  // slider value.
  bus_->Playerctl({"volume", "0.0"});
  EXPECT_EQ(Bar()->value(), 0);
  ASSERT_NE(Player(), nullptr);
  EXPECT_EQ(Player()->Volume(), 0);
  // The extra 0.5 s skips audio the sink already held when the volume dropped.
  double silentFrom = CapturedSeconds() + 0.5;
  ASSERT_TRUE(WaitForAudio(silentFrom + 1.5));
  EXPECT_LT(ReadWav(wav_).Rms(silentFrom, silentFrom + 1.5), 1e-4);

  // 0.5 × 250 = 125.
  bus_->Playerctl({"volume", "0.5"});
  EXPECT_EQ(Bar()->value(), 125);
  EXPECT_EQ(Player()->Volume(), 125);

  // The user drags the slider: the desktop sees the new volume.
  testing::BusFollower follower(*bus_, {"playerctl", "-p", "zelborfm", "volume", "--follow"});
  Bar()->setValue(100);
  EXPECT_TRUE(follower.WaitForLine("0.400000", 5s));
  EXPECT_EQ(bus_->Playerctl({"volume"}), "0.400000");
}

// The title that the station's source sets, and its changes, reach the desktop.
TEST_F(MprisTest, MetadataCarriesTheStationsTitleAndFollowsItsChanges) {
  // The title is set before playing, so the first metadata the follower prints already carries it.
  ASSERT_TRUE(station_->Server().SetTitle(station_->Mount(), "Known Artist - First Song"));
  testing::BusFollower follower(*bus_, {"playerctl", "-p", "zelborfm", "metadata", "--format",
                                        "{{artist}}|{{title}}", "--follow"});
  bus_->Playerctl({"play"});
  ASSERT_TRUE(follower.WaitForLine("Known Artist|First Song", 20s)) << station_->Server().Log();
  std::string trackid = bus_->Playerctl({"metadata", "mpris:trackid"});
  EXPECT_NE(trackid.find("/org/zelborfm/track/"), std::string::npos) << trackid;

  ASSERT_TRUE(station_->Server().SetTitle(station_->Mount(), "Second Title"));
  // A title without " - " gives an empty artist, so the formatted line starts with "|".
  EXPECT_TRUE(follower.WaitForLine("|Second Title", 5s)) << "a title without an artist";
  ASSERT_TRUE(station_->Server().SetTitle(station_->Mount(), "Other Artist - Next Song"));
  EXPECT_TRUE(follower.WaitForLine("Other Artist|Next Song", 5s));
  EXPECT_EQ(bus_->Playerctl({"metadata", "xesam:title"}), "Next Song");
}

// A client's nonsense is refused or clamped; Raise shows the window; Quit
// closes it as the close button does.
TEST_F(MprisTest, NonsenseChangesNothingAndQuitClosesTheWindow) {
  // A string variant is refused with a nonzero status. A NaN double is accepted (status 0) yet
  // leaves the slider at 250.
  EXPECT_NE(SetVolume("variant:string:loud").status, 0);
  EXPECT_EQ(Bar()->value(), 250);
  EXPECT_EQ(SetVolume("variant:double:nan").status, 0);
  EXPECT_EQ(Bar()->value(), 250) << "NaN is no volume";
  struct {
    const char* variant;
    int slider;
  } rows[] = {{"variant:double:-3", 0}, {"variant:double:7.5", 250}, {"variant:double:0.2", 50}};
  for (const auto& row : rows) {
    EXPECT_EQ(SetVolume(row.variant).status, 0) << row.variant;
    EXPECT_EQ(Bar()->value(), row.slider) << row.variant;
  }
  // An unknown method and a Seek with a wrong argument type both fail. Neither starts playback, as
  // the Idle check confirms.
  auto unknown =
      bus_->Run({"dbus-send", "--print-reply", "--dest=" + std::string(kMprisServiceName),
                 kMprisObjectPath, "org.mpris.MediaPlayer2.Player.Explode", "string:now"});
  EXPECT_NE(unknown.status, 0);
  auto seek = bus_->Run({"dbus-send", "--print-reply", "--dest=" + std::string(kMprisServiceName),
                         kMprisObjectPath, "org.mpris.MediaPlayer2.Player.Seek", "string:x"});
  EXPECT_NE(seek.status, 0) << "wrong argument types are refused";
  EXPECT_TRUE(Idle());

  // The window is hidden first, so Raise must bring it back.
  window_->SetVisible(false);
  EXPECT_EQ(bus_->Run({"dbus-send", "--print-reply", "--dest=" + std::string(kMprisServiceName),
                       kMprisObjectPath, "org.mpris.MediaPlayer2.Raise"})
                .status,
            0);
  EXPECT_TRUE(window_->Widget()->isVisible());
  // Quit must close the window, which IsOpen then reports.
  EXPECT_EQ(bus_->Run({"dbus-send", "--print-reply", "--dest=" + std::string(kMprisServiceName),
                       kMprisObjectPath, "org.mpris.MediaPlayer2.Quit"})
                .status,
            0);
  EXPECT_FALSE(window_->IsOpen());
}

}  // namespace
}  // namespace zelborfm
