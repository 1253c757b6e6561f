// The player under faults: a station that drops the stream a hundred times in
// a row, and broken stations behind the real window with its "Play" and
// "Stop" pressed, while the event loop has to keep turning.
#include <gtest/gtest.h>
#include <sched.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "media/stream_player.h"
#include "support/child_process.h"
#include "support/gui/gui_app.h"
#include "support/gui/player_window.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using State = StreamPlayer::State;
using testing::AudioFormat;
using testing::RunEventLoopFor;
using testing::ScriptedServer;
using testing::ServerScript;
using testing::TempDir;
using testing::WaitFor;

constexpr int kCaptureRate = 8000;  // mono S16LE: 16000 bytes a second
using testing::kToneRms;

std::string FileBytes(const std::string& path) { return testing::ReadTextFile(path); }

uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Root mean square of the S16LE samples in bytes[from, to).
double RmsOf(const std::string& bytes, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t at = from; at + 1 < to && at + 1 < bytes.size(); at += 2) {
    int16_t sample;
    std::memcpy(&sample, bytes.data() + at, 2);
    const double v = sample / 32768.0;
    sum += v * v;
    ++n;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// How the drops are played: as fast as the audio decodes, or in real time as
// on a sound card.
struct DropRun {
  const char* name;
  bool realTime;
  double shareSent[2];  // of one second of audio, on even and odd attempts
};
void PrintTo(const DropRun& r, std::ostream* os) { *os << r.name; }

class HundredDropsTest : public testing::GuiTest, public ::testing::WithParamInterface<DropRun> {};

// The station plays a bit of its tone and drops the connection, a hundred
// times over (every other time in the middle of a frame). After each drop the
// player reconnects and the tone comes out again.
TEST_P(HundredDropsTest, ReconnectsAndPlaysAfterEachDrop) {
  constexpr int kDrops = 100;
  const DropRun& run = GetParam();
  TempDir dir;
  const std::string mp3 = dir.File("tone.mp3");
  testing::WriteToneFile(mp3, AudioFormat::kMp3, 1);
  const std::string audio = FileBytes(mp3);
  ASSERT_GT(audio.size(), 10000u);
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
  std::vector<ServerScript> scripts;
  for (int i = 0; i <= kDrops; ++i) {
    const auto length =
        static_cast<size_t>(static_cast<double>(audio.size()) * run.shareSent[i % 2]);
    scripts.push_back(ServerScript().ReadRequest().Send(head + audio.substr(0, length)).Close());
  }
  ScriptedServer server(scripts);

  // Each attempt appends its audio; the sink is closed whenever the player
  // waits, so the file's size then marks where an attempt's audio ends.
  const std::string capture = dir.File("capture.raw");
  StreamPlayer player("audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" +
                      std::to_string(kCaptureRate) + " ! filesink append=true sync=" +
                      (run.realTime ? "true" : "false") + " location=\"" + capture + "\"");
  std::vector<uintmax_t> ends;
  std::vector<int> playingPerAttempt(1, 0);
  std::vector<std::string> errors;
  player.StateChanged = [&](State s) {
    if (s == State::kPlaying) ++playingPerAttempt.back();
    if (s == State::kWaitingToReconnect) {
      ends.push_back(FileSize(capture));
      playingPerAttempt.push_back(0);
    }
  };
  player.ErrorOccurred = [&](const std::string& m) { errors.push_back(m); };
  player.SetLooping(true);
  player.SetReconnectTiming({10, 10, 0});
  player.SetURL(server.URL("/listen"));

  QElapsedTimer clock;
  clock.start();
  player.Play();
  ASSERT_TRUE(WaitFor([&] { return ends.size() >= kDrops + 1; }, 150s))
      << ends.size() << " drops so far";
  const qint64 elapsedMs = clock.elapsed();
  player.Stop();
  std::printf("%s: %d drops, %d reconnections in %lld ms (%.0f ms each)\n", run.name, kDrops + 1,
              kDrops, static_cast<long long>(elapsedMs),
              static_cast<double>(elapsedMs) / (kDrops + 1));
  RecordProperty("reconnect_ms_total", static_cast<int>(elapsedMs));

  EXPECT_GE(player.ReconnectCount(), kDrops);
  EXPECT_EQ(server.Accepted(), static_cast<int>(ends.size()))
      << "one connection per attempt, no retries of the source's own";
  // A drop ends a stream; it is no error.
  EXPECT_TRUE(errors.empty()) << errors.front();

  const std::string captured = FileBytes(capture);
  uintmax_t from = 0;
  for (size_t i = 0; i <= static_cast<size_t>(kDrops); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i));
    const uintmax_t bytes = ends[i] - from;
    // Most of what was sent, less what the decoder keeps back.
    EXPECT_GE(static_cast<double>(bytes), kCaptureRate * 2 * (run.shareSent[i % 2] - 0.15));
    // The tone, from its start; not noise or silence.
    const size_t skip = kCaptureRate * 2 / 10;
    EXPECT_NEAR(RmsOf(captured, from + skip, ends[i]), kToneRms, 0.05);
    EXPECT_GE(playingPerAttempt[i], 1) << "never reached playing";
    from = ends[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, HundredDropsTest,
                         ::testing::Values(DropRun{"AsFastAsItDecodes", false, {1.0, 0.75}},
                                           DropRun{"InRealTime", true, {0.45, 0.3}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Reopening at full speed for a while: no attempt may get stuck on its way
// to playing. (GStreamer gives up its own last step to PLAYING when asked for
// another state in the middle of it, as a pause to refill the buffer may be.)
using PlayerFaultsTest = testing::GuiTest;

TEST_F(PlayerFaultsTest, QuickReconnectionsNeverStall) {
  constexpr int kDrops = 1000;
  TempDir dir;
  const std::string mp3 = dir.File("tone.mp3");
  testing::WriteToneFile(mp3, AudioFormat::kMp3, 1);
  ScriptedServer server(
      {ServerScript()
           .ReadRequest()
           .Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + FileBytes(mp3))
           .Close()});
  // As on a busy machine: the player's threads share one core with a
  // thread that computes. GStreamer's threads then run late, and a request
  // lands in the middle of a change of playbin's own far more often.
  cpu_set_t allCores;
  ASSERT_EQ(sched_getaffinity(0, sizeof allCores, &allCores), 0);
  cpu_set_t oneCore;
  CPU_ZERO(&oneCore);
  CPU_SET(sched_getcpu(), &oneCore);
  ASSERT_EQ(sched_setaffinity(0, sizeof oneCore, &oneCore), 0);
  std::atomic<bool> busy{true};
  std::thread rival([&] {
    volatile uint64_t x = 1;
    while (busy.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
  });
  StreamPlayer player("fakesink sync=false");
  int drops = 0;
  QElapsedTimer sinceDrop;
  sinceDrop.start();
  player.StateChanged = [&](State s) {
    if (s != State::kWaitingToReconnect) return;
    ++drops;
    sinceDrop.restart();
  };
  player.SetLooping(true);
  player.SetReconnectTiming({1, 1, 0});
  player.SetURL(server.URL("/listen"));
  QElapsedTimer clock;
  clock.start();
  player.Play();
  // Each attempt takes some 10 ms; one that gets nowhere in 5 s is stuck.
  WaitFor([&] { return drops >= kDrops || sinceDrop.elapsed() > 5000; }, 300s);
  std::printf("%d drops in %lld ms\n", drops, static_cast<long long>(clock.elapsed()));
  busy = false;
  rival.join();
  sched_setaffinity(0, sizeof allCores, &allCores);
  EXPECT_GE(drops, kDrops) << "stuck after " << drops << " drops, state "
                           << static_cast<int>(player.CurrentState()) << ", " << server.Accepted()
                           << " connections";
  player.Stop();
}

// Stations that cannot give a stream, behind the real window. While the
// player fails and retries the window stays responsive; "Stop", pressed in a
// reconnect wait after a few quick presses of "Play" and "Stop", ends every
// attempt.
struct BrokenStation {
  const char* name;
  std::vector<ServerScript> scripts;  // empty: nothing listens
};
void PrintTo(const BrokenStation& c, std::ostream* os) { *os << c.name; }

std::string Garbage(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

class BrokenStationTest : public testing::PlayerWindowTest,
                          public ::testing::WithParamInterface<BrokenStation> {
 protected:
  void SetUp() override {
    const BrokenStation& c = GetParam();
    std::string url;
    if (c.scripts.empty()) {
      url = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/listen";
    } else {
      server_ = std::make_unique<ScriptedServer>(c.scripts);
      url = server_->URL("/listen");
    }
    OpenPlayerWindow(url, "fakesink sync=true");
  }

  void PressPlay() {
    Button("PushButton2")->click();
    // Short waits, so that a few seconds see many attempts.
    if (StreamPlayer* player = Player()) player->SetReconnectTiming({100, 200, 10000});
  }

  std::unique_ptr<ScriptedServer> server_;
};

TEST_P(BrokenStationTest, TheWindowStaysResponsiveAndStopEndsTheRetrying) {
  QElapsedTimer clock;
  clock.start();
  // The event loop keeps turning: the longest gap between 20 ms ticks, in all
  // and once the first attempt is over (it builds the pipeline and loads
  // GStreamer's plugins, which takes long under a sanitizer).
  QTimer ticker;
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  qint64 longestGapLater = 0;
  int ticks = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 gap = sinceTick.restart();
    longestGap = std::max(longestGap, gap);
    if (Player() && Player()->ReconnectCount() >= 1)
      longestGapLater = std::max(longestGapLater, gap);
    ++ticks;
  });
  sinceTick.start();
  ticker.start(20);

  PressPlay();
  StreamPlayer* player = Player();
  ASSERT_NE(player, nullptr);
  std::vector<State> states;
  player->StateChanged = [&](State s) { states.push_back(s); };
  ASSERT_TRUE(WaitFor([&] { return player->ReconnectCount() >= 3; }, 20s));
  EXPECT_FALSE(Button("PushButton2")->isEnabled());
  EXPECT_TRUE(Button("PushButton1")->isEnabled());
  EXPECT_NE(player->CurrentState(), State::kPlaying);

  // Quick presses, as an impatient user would.
  for (int i = 0; i < 5; ++i) {
    Button("PushButton1")->click();  // "Stop"
    RunEventLoopFor(std::chrono::milliseconds(15 * i));
    PressPlay();
    RunEventLoopFor(std::chrono::milliseconds(40 - 5 * i));
  }
  ASSERT_TRUE(WaitFor([&] { return player->CurrentState() == State::kWaitingToReconnect; }, 10s));
  Button("PushButton1")->click();  // "Stop", during a wait
  EXPECT_EQ(player->CurrentState(), State::kStopped);
  EXPECT_TRUE(Button("PushButton2")->isEnabled());
  EXPECT_FALSE(Button("PushButton1")->isEnabled());

  const int64_t attempts = player->ReconnectCount();
  const size_t changes = states.size();
  // A connection made just before "Stop" may still sit in the listen queue.
  RunEventLoopFor(100ms);
  const int accepted = server_ ? server_->Accepted() : 0;
  RunEventLoopFor(1500ms);  // several times the longest wait
  EXPECT_EQ(player->ReconnectCount(), attempts);
  EXPECT_EQ(states.size(), changes) << "the player moved after Stop";
  EXPECT_EQ(player->CurrentState(), State::kStopped);
  if (server_) {
    EXPECT_EQ(server_->Accepted(), accepted) << "attempts went on after Stop";
  }
  std::printf("%s: %d ticks in %lld ms, longest gap %lld ms, after the first attempt %lld ms\n",
              GetParam().name, ticks, static_cast<long long>(clock.elapsed()),
              static_cast<long long>(longestGap), static_cast<long long>(longestGapLater));
  // 20 ms ticks; a blocked loop would show gaps of seconds.
  EXPECT_LT(longestGap, 1000) << "the event loop was blocked";
  EXPECT_LT(longestGapLater, 500) << "the event loop was blocked";
  EXPECT_GT(ticks, clock.elapsed() / 20 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, BrokenStationTest,
    ::testing::Values(
        BrokenStation{"NothingListens", {}},
        BrokenStation{"SendsHtml",
                      {ServerScript()
                           .ReadRequest()
                           .Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                 "<!DOCTYPE html><html><head><title>ZelborFM</title></head>"
                                 "<body><h1>The station is resting</h1></body></html>\n")
                           .Close()}},
        BrokenStation{"SendsGarbage", {ServerScript().ReadRequest().Send(Garbage(65536)).Close()}},
        BrokenStation{
            "SendsGarbageAsAudio",
            {ServerScript()
                 .ReadRequest()
                 .Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + Garbage(300000))
                 .Close()}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zelborfm
