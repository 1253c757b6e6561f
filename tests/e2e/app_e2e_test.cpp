// The whole player, end to end: the real window (offscreen), its "Play",
// "Stop" and slider pressed as a user would, a real Icecast station on
// loopback, and the audio captured through ZELBORFM_AUDIO_SINK.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "media/stream_player.h"
#include "support/gui/player_window.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using testing::IcecastServer;
using testing::IcecastStation;
using testing::ReadWav;
using testing::RunEventLoopFor;
using testing::WaitFor;

using testing::kToneRms;

class AppEndToEndTest : public testing::PlayerWindowTest {
 protected:
  void SetUp() override {
    if (!IcecastServer::Available()) GTEST_SKIP() << "icecast2, ezstream or gst-launch missing";
    station_ = std::make_unique<IcecastStation>();
    OpenPlayerWindow(station_->URL(),
                     "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! "
                     "filesink buffer-mode=unbuffered location=\"" +
                         wav_ + "\"");
  }

  double CapturedSeconds() const {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(wav_, ec);
    return ec || bytes < 44 ? 0 : static_cast<double>(bytes - 44) / (44100.0 * 4);
  }
  bool WaitForAudio(double seconds) {
    return WaitFor([&] { return CapturedSeconds() >= seconds; }, 20s);
  }

  testing::TempDir out_;
  std::string wav_ = out_.File("app.wav");
  std::unique_ptr<IcecastStation> station_;
};

TEST_F(AppEndToEndTest, PlayPlaysTheStationAndStopEndsIt) {
  ASSERT_TRUE(Button("PushButton2")->isEnabled());
  Button("PushButton2")->click();  // "Play"
  EXPECT_FALSE(Button("PushButton2")->isEnabled());
  EXPECT_TRUE(Button("PushButton1")->isEnabled());

  ASSERT_TRUE(WaitForAudio(3.0)) << station_->Server().Log();
  auto audio = ReadWav(wav_);
  EXPECT_NEAR(audio.Rms(0.5, 3.0), kToneRms, 0.05);
  StreamPlayer* player = window_->MoviePlayer1()->Player();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->URL(), station_->URL());
  EXPECT_TRUE(player->Looping()) << "the media player's property list sets Looping";

  // The slider at 0 silences the stream, the way a user drags it there.
  Bar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(player->Volume(), 0);
  double silentFrom = CapturedSeconds() + 0.5;
  ASSERT_TRUE(WaitForAudio(silentFrom + 1.5));
  EXPECT_LT(ReadWav(wav_).Rms(silentFrom, silentFrom + 1.5), 1e-4);
  Bar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(player->Volume(), 250);

  Button("PushButton1")->click();  // "Stop"
  EXPECT_TRUE(Button("PushButton2")->isEnabled());
  EXPECT_FALSE(Button("PushButton1")->isEnabled());
  EXPECT_EQ(player->CurrentState(), StreamPlayer::State::kStopped);
  auto size = std::filesystem::file_size(wav_);
  RunEventLoopFor(1500ms);
  EXPECT_EQ(std::filesystem::file_size(wav_), size) << "audio went on after Stop";
}

// A station that goes away while the window plays comes back by itself.
TEST_F(AppEndToEndTest, TheWindowsPlayerReconnectsWhenTheStationReturns) {
  Button("PushButton2")->click();
  ASSERT_TRUE(WaitForAudio(1.0)) << station_->Server().Log();
  StreamPlayer* player = window_->MoviePlayer1()->Player();
  ASSERT_NE(player, nullptr);
  station_->Server().Stop(true);
  ASSERT_TRUE(WaitFor([&] { return player->ReconnectCount() >= 1; }, 15s));
  bool playingAgain = false;
  player->StateChanged = [&](StreamPlayer::State state) {
    if (state == StreamPlayer::State::kPlaying) playingAgain = true;
  };
  station_->Server().Start();
  ASSERT_TRUE(station_->Server().WaitForMount(station_->Mount()));
  // Reopened within the backoff's cap (the sink starts a new file), and the
  // sound is back.
  ASSERT_TRUE(WaitFor([&] { return playingAgain; }, 15s));
  ASSERT_TRUE(WaitForAudio(1.5));
  EXPECT_NEAR(ReadWav(wav_).Rms(0.5, 1.5), kToneRms, 0.05);
  EXPECT_FALSE(Button("PushButton2")->isEnabled()) << "the buttons never moved";
  Button("PushButton1")->click();
}

}  // namespace
}  // namespace zelborfm
