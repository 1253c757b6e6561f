// The media player against real stream servers on loopback: Icecast fed by
// ezstream, and scripted servers for the broken cases. The player's audio is
// captured to a WAV file through its sink description and measured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "media/stream_player.h"
#include "support/child_process.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/scripted_server.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace zelborfm {
namespace testing {
// Test names show the format, not its bytes.
void PrintTo(AudioFormat format, std::ostream* os) { *os << FormatName(format); }
}  // namespace testing

namespace {

using namespace std::chrono_literals;
using State = StreamPlayer::State;
using testing::AudioFormat;
using testing::IcecastServer;
using testing::IcecastStation;
using testing::ReadWav;
using testing::RunEventLoopFor;
using testing::ScriptedServer;
using testing::ServerScript;
using testing::TempDir;
using testing::WaitFor;
using testing::WavAudio;

// The tone files are sines at half scale: RMS 0.5 / sqrt(2).
using testing::kToneRms;
constexpr double kToneHz = 440;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "stream_player_e2e_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const char* StateName(State s) {
  switch (s) {
    case State::kStopped:
      return "stopped";
    case State::kConnecting:
      return "connecting";
    case State::kPlaying:
      return "playing";
    case State::kWaitingToReconnect:
      return "waiting";
  }
  return "?";
}

// Zero crossings a second on the first channel, halved: the tone's pitch.
double PitchOf(const WavAudio& audio, double from, double to) {
  auto frames = audio.samples.size() / static_cast<size_t>(audio.channels);
  auto first = static_cast<size_t>(from * audio.sampleRate);
  auto last = std::min(frames, static_cast<size_t>(to * audio.sampleRate));
  if (last <= first + 1) return 0;
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    float a = audio.samples[(i - 1) * audio.channels];
    float b = audio.samples[i * audio.channels];
    if ((a < 0) != (b < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(last - first) / audio.sampleRate);
}

// Whether a library whose file name begins with `name` is mapped into this
// process (GStreamer's plugins stay loaded once loaded).
bool LibraryMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
  }
  return false;
}

class StreamPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IcecastServer::Available()) GTEST_SKIP() << "icecast2, ezstream or gst-launch missing";
  }

  std::string SinkFor(const std::string& wav) const {
    return "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink buffer-mode=unbuffered "
           "location=\"" +
           wav + "\"";
  }

  // A player capturing to wav_, its states and errors recorded.
  StreamPlayer& MakePlayer(const std::string& sink) {
    player_ = std::make_unique<StreamPlayer>(sink);
    player_->StateChanged = [this](State s) {
      states_.push_back(s);
      stateTimes_.push_back(clock_.elapsed());
    };
    player_->ErrorOccurred = [this](const std::string& message) { errors_.push_back(message); };
    return *player_;
  }
  StreamPlayer& MakePlayer() { return MakePlayer(SinkFor(wav_)); }

  uintmax_t WavBytes() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(wav_, ec);
    return ec ? 0 : size;
  }
  double CapturedSeconds() const {
    // 16-bit stereo at 44.1 or 48 kHz; close enough for waiting.
    uintmax_t bytes = WavBytes();
    return bytes > 44 ? static_cast<double>(bytes - 44) / (44100.0 * 4) : 0;
  }
  bool WaitForAudio(double seconds, std::chrono::milliseconds limit = 20s) {
    return WaitFor([&] { return CapturedSeconds() >= seconds; }, limit);
  }
  bool WaitForState(State s, std::chrono::milliseconds limit) {
    return WaitFor([&] { return player_->CurrentState() == s; }, limit);
  }
  // Whether the player entered s after the first `from` recorded changes.
  bool Entered(State s, size_t from = 0) const {
    return std::find(states_.begin() + static_cast<std::ptrdiff_t>(std::min(from, states_.size())),
                     states_.end(), s) != states_.end();
  }
  // A sink that does not keep time drains the buffer at once, so the player
  // flips between playing and refilling: wait for it to have played.
  bool WaitUntilEntered(State s, std::chrono::milliseconds limit, size_t from = 0) {
    return WaitFor([&] { return Entered(s, from); }, limit);
  }
  // Plays url; the test tone comes out of it whole, and nothing goes wrong.
  void HearTheTone(StreamPlayer& player, const std::string& url, IcecastServer& server) {
    player.SetURL(url);
    player.Play();
    ASSERT_TRUE(WaitForAudio(2.5)) << History() << "\n" << server.Log();
    WavAudio audio = ReadWav(wav_);
    EXPECT_NEAR(audio.Rms(0.5, 2.0), kToneRms, 0.05) << History();
    EXPECT_NEAR(PitchOf(audio, 0.5, 2.0), kToneHz, 10);
    EXPECT_TRUE(errors_.empty()) << History();
  }
  std::string History() const {
    std::string text = "states:";
    for (State s : states_) text += std::string(" ") + StateName(s);
    for (const auto& e : errors_) text += "\nerror: " + e;
    return text;
  }

  TempDir out_;
  std::string wav_ = out_.File("capture.wav");
  std::unique_ptr<StreamPlayer> player_;
  std::vector<State> states_;
  std::vector<qint64> stateTimes_;
  std::vector<std::string> errors_;
  QElapsedTimer clock_ = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
};

TEST(StreamPlayerBasics, StartsStoppedAtFullVolumeAndClampsVolume) {
  StreamPlayer player("fakesink");
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(player.Volume(), StreamPlayer::kFullVolume);
  EXPECT_EQ(player.ReconnectCount(), 0);
  struct {
    int64_t set, expected;
  } cases[] = {{0, 0}, {250, 250}, {256, 256}, {-5, 0}, {1000, 256}};
  for (const auto& c : cases) {
    player.SetVolume(c.set);
    EXPECT_EQ(player.Volume(), c.expected) << c.set;
  }
}

TEST(StreamPlayerBasics, PlayWithoutAddressReportsAndStaysStopped) {
  StreamPlayer player("fakesink");
  std::vector<std::string> errors;
  player.ErrorOccurred = [&](const std::string& m) { errors.push_back(m); };
  player.Play();
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(errors.size(), 1u);
}

// Each format Icecast carries plays with the tone's level and pitch, and none
// of them brings in libav with its codec libraries (tens of MiB resident):
// mpg123, faad, vorbis and opus decode them.
class FormatTest : public StreamPlayerTest, public ::testing::WithParamInterface<AudioFormat> {};

TEST_P(FormatTest, PlaysTheStationsAudio) {
  AudioFormat format = GetParam();
  IcecastServer server;
  std::string url;
  if (format == AudioFormat::kAac) {
    // ezstream cannot send AAC; Icecast serves the file itself.
    testing::WriteToneFile(server.WebRootFile("tone.aac"), format, 20);
    server.Start();
    url = server.URL("/tone.aac");
  } else {
    std::string file = server.Dir() + "/tone." + testing::FileExtension(format);
    testing::WriteToneFile(file, format, 20);
    server.Start();
    server.StartSource("/listen", file, format);
    ASSERT_TRUE(server.WaitForMount("/listen")) << server.Log();
    url = server.URL("/listen");
  }
  // ctest runs each case in a process of its own; run together, a case that
  // loaded libav before this one leaves nothing to check here.
  const bool libavBefore = LibraryMapped("libgstlibav");
  StreamPlayer& player = MakePlayer();
  // Without looping: the AAC file ends, and a reopening would truncate the
  // capture.
  player.SetLooping(false);
  player.SetURL(url);
  player.Play();
  EXPECT_TRUE(player.Playing());
  ASSERT_TRUE(WaitForAudio(3.0)) << History() << "\n" << server.Log();
  EXPECT_TRUE(WaitUntilEntered(State::kPlaying, 10s)) << History();
  WavAudio audio = ReadWav(wav_);
  ASSERT_GE(audio.Seconds(), 2.5);
  // Skip the decoder's first moments; the rest is the tone, whole.
  EXPECT_NEAR(audio.Rms(0.5, 2.5), kToneRms, 0.05) << History();
  EXPECT_NEAR(PitchOf(audio, 0.5, 2.5), kToneHz, 10);
  EXPECT_TRUE(errors_.empty()) << History();
  if (!libavBefore) {
    EXPECT_FALSE(LibraryMapped("libgstlibav")) << "a decoder of libav was chosen";
    EXPECT_FALSE(LibraryMapped("libavcodec"));
  }
  player.Stop();
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(AudioFormat::kMp3, AudioFormat::kOggVorbis,
                                           AudioFormat::kOggOpus, AudioFormat::kAac),
                         [](const auto& p) { return testing::FormatName(p.param); });

// A listener joins a station between two frames, and then GStreamer's
// typefinding is not sure after the first bytes and tries every typefinder it
// knows: none of libav's may be among them, or libav is loaded whole.
TEST_F(StreamPlayerTest, AStreamJoinedMidFrameDecodesWithoutLibav) {
  IcecastServer server;
  const std::string whole = out_.File("whole.mp3");
  testing::WriteToneFile(whole, AudioFormat::kMp3, 10);
  {
    std::ifstream in(whole, std::ios::binary);
    in.seekg(100);  // inside the first frame (417 bytes at 128 kbps)
    std::ofstream out(server.WebRootFile("joined.mp3"), std::ios::binary);
    out << in.rdbuf();
  }
  ::chmod(server.WebRootFile("joined.mp3").c_str(), 0644);
  server.Start();
  const bool libavBefore = LibraryMapped("libgstlibav");
  StreamPlayer& player = MakePlayer();
  HearTheTone(player, server.URL("/joined.mp3"), server);
  if (HasFatalFailure()) return;
  if (!libavBefore) {
    EXPECT_FALSE(LibraryMapped("libgstlibav")) << "a typefinder or decoder of libav was called";
    EXPECT_FALSE(LibraryMapped("libavcodec"));
  }
  player.Stop();
}

// A codec that only libav decodes (AC-3 here) still plays: the light decoders
// are preferred by rank, libav is not shut out.
TEST_F(StreamPlayerTest, ACodecOnlyLibavDecodesStillPlays) {
  if (!testing::HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 missing";
  IcecastServer server;
  const std::string file = server.WebRootFile("tone.ac3");
  const std::string log = out_.File("ac3.log");
  const std::string pipeline =
      "audiotestsrc num-buffers=862 samplesperbuffer=1024 freq=440 volume=0.5 "
      "! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_ac3 bitrate=192000 "
      "! filesink location=\"" +
      file + "\"";
  if (testing::RunProgram({"sh", "-c", "exec gst-launch-1.0 -q " + pipeline}, log) != 0)
    GTEST_SKIP() << "no AC-3 encoder (gstreamer1.0-libav)";
  ::chmod(file.c_str(), 0644);
  server.Start();
  StreamPlayer& player = MakePlayer();
  HearTheTone(player, server.URL("/tone.ac3"), server);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(LibraryMapped("libgstlibav"));
  player.Stop();
}

TEST_F(StreamPlayerTest, SinkComesFromTheEnvironmentWhenNotGiven) {
  IcecastStation station;
  ::setenv("ZELBORFM_AUDIO_SINK", SinkFor(wav_).c_str(), 1);
  StreamPlayer& player = MakePlayer("");
  ::unsetenv("ZELBORFM_AUDIO_SINK");
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitForAudio(2.0)) << History() << "\n" << station.Server().Log();
  EXPECT_NEAR(ReadWav(wav_).Rms(0.5, 2.0), kToneRms, 0.05);
}

TEST_F(StreamPlayerTest, VolumeFollowsACubicCurve) {
  IcecastStation station;
  // Volume before Play and the gain it must give: (volume / 256) cubed.
  struct Case {
    int64_t volume;
    double gain;
  } cases[] = {{256, 1.0}, {128, 0.125}, {200, 0.4768}, {0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    wav_ = out_.File("capture" + std::to_string(c.volume) + ".wav");
    StreamPlayer& player = MakePlayer();
    player.SetVolume(c.volume);
    player.SetURL(station.URL());
    player.Play();
    ASSERT_TRUE(WaitForAudio(2.5)) << History();
    player.Stop();
    double rms = ReadWav(wav_).Rms(0.5, 2.5);
    if (c.gain == 0)
      EXPECT_LT(rms, 1e-4);
    else
      EXPECT_NEAR(rms / kToneRms, c.gain, c.gain * 0.1 + 0.005);
  }
}

TEST_F(StreamPlayerTest, VolumeChangesWhilePlaying) {
  IcecastStation station;
  StreamPlayer& player = MakePlayer();
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitForAudio(2.0)) << History();
  player.SetVolume(0);
  double silentFrom = CapturedSeconds() + 0.5;  // what the sink already held
  ASSERT_TRUE(WaitForAudio(silentFrom + 2.0)) << History();
  player.SetVolume(256);
  double loudFrom = CapturedSeconds() + 0.5;
  ASSERT_TRUE(WaitForAudio(loudFrom + 1.5)) << History();
  WavAudio audio = ReadWav(wav_);
  EXPECT_NEAR(audio.Rms(0.5, 1.5), kToneRms, 0.05);
  EXPECT_LT(audio.Rms(silentFrom, silentFrom + 1.5), 1e-4);
  EXPECT_NEAR(audio.Rms(loudFrom, loudFrom + 1.0), kToneRms, 0.05);
}

TEST_F(StreamPlayerTest, StopEndsTheAudioAtOnce) {
  IcecastStation station;
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitForAudio(1.0)) << History();
  player.Stop();
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_FALSE(player.Playing());
  uintmax_t size = WavBytes();
  RunEventLoopFor(2s);
  EXPECT_EQ(WavBytes(), size) << "audio went on after Stop";
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_EQ(states_.back(), State::kStopped) << History();
}

// The station drops the stream (its source or the whole server goes away and
// comes back): the player reopens it within its backoff.
enum class Drop { kSourceKilled, kServerKilled, kServerStopped };
const char* DropName(Drop d) {
  switch (d) {
    case Drop::kSourceKilled:
      return "SourceKilled";
    case Drop::kServerKilled:
      return "ServerKilled";
    case Drop::kServerStopped:
      return "ServerStopped";
  }
  return "";
}
void PrintTo(Drop d, std::ostream* os) { *os << DropName(d); }

class DropTest : public StreamPlayerTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(DropTest, ReconnectsWhenTheStationComesBack) {
  IcecastStation station;
  IcecastServer& server = station.Server();
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitForAudio(1.0)) << History();
  ASSERT_TRUE(WaitUntilEntered(State::kPlaying, 10s)) << History();

  switch (GetParam()) {
    case Drop::kSourceKilled:
      server.StopSource(station.Mount(), true);
      break;
    case Drop::kServerKilled:
      server.Stop(true);
      break;
    case Drop::kServerStopped:
      server.Stop(false);
      break;
  }
  ASSERT_TRUE(WaitForState(State::kWaitingToReconnect, 15s)) << History();
  RunEventLoopFor(2500ms);  // a few failed attempts while the station is gone
  EXPECT_TRUE(player.Playing());
  EXPECT_NE(player.CurrentState(), State::kPlaying) << History();
  int64_t failedAttempts = player.ReconnectCount();
  EXPECT_GE(failedAttempts, 1) << History();

  if (GetParam() == Drop::kSourceKilled)
    server.StartSource(station.Mount(), station.File(), AudioFormat::kMp3);
  else
    server.Start();
  ASSERT_TRUE(server.WaitForMount(station.Mount())) << server.Log();
  qint64 back = clock_.elapsed();
  size_t changes = states_.size();
  // Waits so far were 1, 2 (and maybe 4) seconds; the next is at most 8.
  ASSERT_TRUE(WaitUntilEntered(State::kPlaying, 14s, changes)) << History();
  EXPECT_LE(clock_.elapsed() - back, 12000);
  EXPECT_GT(player.ReconnectCount(), failedAttempts);
  // The sink truncated its file when this attempt opened it.
  ASSERT_TRUE(WaitForAudio(1.5)) << History();
  EXPECT_NEAR(ReadWav(wav_).Rms(0.5, 1.5), kToneRms, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Drops, DropTest,
                         ::testing::Values(Drop::kSourceKilled, Drop::kServerKilled,
                                           Drop::kServerStopped),
                         [](const auto& p) { return std::string(DropName(p.param)); });

TEST_F(StreamPlayerTest, WithoutLoopingAnEndedStreamStops) {
  IcecastStation station;
  StreamPlayer& player = MakePlayer();
  player.SetLooping(false);
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitForAudio(1.0)) << History();
  station.Server().StopSource(station.Mount(), true);
  ASSERT_TRUE(WaitForState(State::kStopped, 15s)) << History();
  EXPECT_FALSE(player.Playing());
  RunEventLoopFor(1500ms);
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_EQ(player.ReconnectCount(), 0);
}

// Waits grow from the first by doubling to the cap; Stop during a wait ends
// the retrying for good.
TEST_F(StreamPlayerTest, BackoffGrowsToItsCapAndStopEndsIt) {
  ScriptedServer server(
      {ServerScript()
           .ReadRequest()
           .Send("HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such mount")
           .Close()});
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetReconnectTiming({200, 800, 10000});
  player.SetURL(server.URL("/listen"));
  player.Play();
  ASSERT_TRUE(WaitFor([&] { return player.ReconnectCount() >= 5; }, 15s)) << History();
  ASSERT_TRUE(WaitForState(State::kWaitingToReconnect, 5s)) << History();
  player.Stop();
  size_t changes = states_.size();
  // A connection made just before Stop may still wait in the listen queue.
  RunEventLoopFor(100ms);
  int accepted = server.Accepted();
  RunEventLoopFor(2s);
  EXPECT_EQ(server.Accepted(), accepted) << "attempts went on after Stop";
  EXPECT_EQ(states_.size(), changes) << History();
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_FALSE(errors_.empty());

  // Each wait: from entering "waiting" to the next "connecting".
  std::vector<qint64> waits;
  for (size_t i = 0; i + 1 < states_.size(); ++i)
    if (states_[i] == State::kWaitingToReconnect && states_[i + 1] == State::kConnecting)
      waits.push_back(stateTimes_[i + 1] - stateTimes_[i]);
  ASSERT_GE(waits.size(), 4u) << History();
  const qint64 expected[] = {200, 400, 800, 800};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GE(waits[i], expected[i] - 20) << i;
    EXPECT_LE(waits[i], expected[i] + 400) << i;
  }
}

// After a stream has played well for a while, the next failure waits the
// first delay again instead of the last, grown one.
TEST_F(StreamPlayerTest, BackoffStartsOverAfterTheStreamPlayedWell) {
  IcecastStation station;
  IcecastServer& server = station.Server();
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetReconnectTiming({300, 4000, 2000});
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitUntilEntered(State::kPlaying, 15s)) << History();
  auto lastWait = [&] {
    for (size_t i = states_.size() - 1; i > 0; --i)
      if (states_[i] == State::kConnecting && states_[i - 1] == State::kWaitingToReconnect)
        return stateTimes_[i] - stateTimes_[i - 1];
    return qint64{-1};
  };
  // Three failed attempts: the waits grew to 300, 600, 1200, and 2400 is next.
  server.StopSource(station.Mount(), true);
  ASSERT_TRUE(WaitFor([&] { return player.ReconnectCount() >= 3; }, 15s)) << History();
  EXPECT_GE(lastWait(), 1200 - 20) << History();
  server.StartSource(station.Mount(), station.File(), AudioFormat::kMp3);
  ASSERT_TRUE(server.WaitForMount(station.Mount()));
  size_t changes = states_.size();
  ASSERT_TRUE(WaitUntilEntered(State::kPlaying, 10s, changes)) << History();
  size_t played =
      static_cast<size_t>(std::find(states_.begin() + static_cast<std::ptrdiff_t>(changes),
                                    states_.end(), State::kPlaying) -
                          states_.begin());
  RunEventLoopFor(3s);  // plays well for longer than resetAfterMs
  ASSERT_FALSE(Entered(State::kWaitingToReconnect, played)) << History();
  int64_t attempts = player.ReconnectCount();
  server.StopSource(station.Mount(), true);
  ASSERT_TRUE(WaitFor([&] { return player.ReconnectCount() > attempts; }, 10s)) << History();
  EXPECT_LE(lastWait(), 300 + 400) << History();
  EXPECT_GE(lastWait(), 300 - 20) << History();
  player.Stop();
}

TEST_F(StreamPlayerTest, AnUnusableSinkIsReported) {
  StreamPlayer& player = MakePlayer("nosuchelement ! alsonothing");
  player.SetLooping(true);
  player.SetURL("http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/listen");
  player.Play();
  ASSERT_FALSE(errors_.empty());
  EXPECT_NE(errors_[0].find("nosuchelement"), std::string::npos) << errors_[0];
  player.Stop();
  EXPECT_EQ(player.CurrentState(), State::kStopped);
}

TEST_F(StreamPlayerTest, StopDuringAReconnectWaitStaysStopped) {
  IcecastStation station;
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetURL(station.URL());
  player.Play();
  ASSERT_TRUE(WaitForAudio(1.0)) << History();
  station.Server().StopSource(station.Mount(), true);
  ASSERT_TRUE(WaitForState(State::kWaitingToReconnect, 15s)) << History();
  player.Stop();
  station.Server().StartSource(station.Mount(), station.File(), AudioFormat::kMp3);
  ASSERT_TRUE(station.Server().WaitForMount(station.Mount()));
  uintmax_t size = WavBytes();
  size_t changes = states_.size();
  RunEventLoopFor(3s);  // longer than the pending wait
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_EQ(states_.size(), changes) << History();
  EXPECT_EQ(WavBytes(), size);
}

// Servers that cannot give a stream: the player never blocks the event loop,
// keeps retrying while it should play, and stops retrying on Stop.
struct BadServerCase {
  const char* name;
  std::vector<ServerScript> scripts;  // empty: nothing listens
};

// A header block far larger than any client should take in.
std::string EndlessHeaders() {
  std::string text = "HTTP/1.0 200 OK\r\n";
  std::string line = "X-Filler: " + std::string(100, 'a') + "\r\n";
  while (text.size() < 4 * 1024 * 1024) text += line;
  return text;
}

void PrintTo(const BadServerCase& c, std::ostream* os) { *os << c.name; }

class BadServerTest : public StreamPlayerTest,
                      public ::testing::WithParamInterface<BadServerCase> {};

std::string Garbage(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (auto& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

TEST_P(BadServerTest, RetriesWithoutBlockingAndStopsOnStop) {
  const BadServerCase& c = GetParam();
  std::unique_ptr<ScriptedServer> server;
  std::string url;
  if (c.scripts.empty()) {
    url = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/listen";
  } else {
    server = std::make_unique<ScriptedServer>(c.scripts);
    url = server->URL("/listen");
  }
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetReconnectTiming({200, 400, 10000});
  player.SetURL(url);

  // The event loop keeps turning: the longest gap between 20 ms ticks.
  QTimer ticker;
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  sinceTick.start();
  ticker.start(20);

  QElapsedTimer call;
  call.start();
  player.Play();
  EXPECT_LT(call.elapsed(), 1000) << "Play blocked";
  ASSERT_TRUE(WaitFor([&] { return player.ReconnectCount() >= 3; }, 20s)) << History();
  EXPECT_TRUE(player.Playing());
  EXPECT_FALSE(errors_.empty());
  call.restart();
  player.Stop();
  EXPECT_LT(call.elapsed(), 1000) << "Stop blocked";
  int64_t count = player.ReconnectCount();
  // A connection made just before Stop may still wait in the listen queue;
  // a retry would come no sooner than the first wait (200 ms).
  RunEventLoopFor(100ms);
  int accepted = server ? server->Accepted() : 0;
  RunEventLoopFor(1500ms);
  EXPECT_EQ(player.ReconnectCount(), count);
  if (server) {
    EXPECT_EQ(server->Accepted(), accepted);
  }
  EXPECT_EQ(player.CurrentState(), State::kStopped);
  EXPECT_LT(longestGap, 1000) << "the event loop was blocked";
}

INSTANTIATE_TEST_SUITE_P(
    BadServers, BadServerTest,
    ::testing::Values(
        BadServerCase{"NothingListens", {}},
        BadServerCase{"ClosesAtOnce", {ServerScript().Close()}},
        BadServerCase{"ResetsAtOnce", {ServerScript().ReadRequest().Reset()}},
        BadServerCase{"GarbageInsteadOfHttp",
                      {ServerScript().ReadRequest().Send(Garbage(20000)).Close()}},
        BadServerCase{"GarbageAsAudio",
                      {ServerScript()
                           .ReadRequest()
                           .Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
                           .Send(std::string(64, '\0') + Garbage(200000))
                           .Close()}},
        BadServerCase{"TextAsAudio",
                      {ServerScript()
                           .ReadRequest()
                           .Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"
                                 "<body>Station offline</body></html>")
                           .Close()}},
        BadServerCase{"RedirectsToItself",
                      {ServerScript()
                           .ReadRequest()
                           .Send("HTTP/1.0 302 Found\r\nLocation: /listen\r\n\r\n")
                           .Close()}},
        BadServerCase{"EndlessHeaders",
                      {ServerScript().ReadRequest().Send(EndlessHeaders()).Close()}},
        BadServerCase{"ServerError",
                      {ServerScript()
                           .ReadRequest()
                           .Send("HTTP/1.0 503 Service Unavailable\r\n\r\n")
                           .Close()}}),
    [](const auto& p) { return std::string(p.param.name); });

// A server that accepts and never answers: Play and Stop return at once and
// the loop keeps turning while the connection hangs.
TEST_F(StreamPlayerTest, SilentServerNeverBlocks) {
  ScriptedServer server({ServerScript().Hold()});
  StreamPlayer& player = MakePlayer();
  player.SetLooping(true);
  player.SetURL(server.URL("/listen"));
  QElapsedTimer call;
  call.start();
  player.Play();
  EXPECT_LT(call.elapsed(), 1000);
  ASSERT_TRUE(WaitFor([&] { return server.Accepted() >= 1; }, 5s));
  RunEventLoopFor(1s);
  EXPECT_EQ(player.CurrentState(), State::kConnecting) << History();
  call.restart();
  player.Stop();
  EXPECT_LT(call.elapsed(), 1000);
  EXPECT_TRUE(WaitFor([&] { return server.ClientClosed(0); }, 5s))
      << "the connection was left open";
}

// A SHOUTcast-style answer ("ICY 200 OK", metadata between the audio) plays.
TEST_F(StreamPlayerTest, PlaysAShoutcastStyleStream) {
  TempDir files;
  std::string mp3 = files.File("tone.mp3");
  testing::WriteToneFile(mp3, AudioFormat::kMp3, 6);
  std::string audio = testing::ReadTextFile(mp3);
  constexpr size_t kMetaInt = 8192;
  std::string body;
  std::string title = "StreamTitle='ZelborFM test';";
  title.resize((title.size() + 15) / 16 * 16, '\0');
  for (size_t at = 0; at < audio.size(); at += kMetaInt) {
    body += audio.substr(at, kMetaInt);
    if (at + kMetaInt > audio.size()) break;
    if (at == 0) {
      body += static_cast<char>(title.size() / 16);
      body += title;
    } else {
      body += '\0';
    }
  }
  ScriptedServer server({ServerScript()
                             .ReadRequest()
                             .Send("ICY 200 OK\r\nicy-name: ZelborFM test\r\n"
                                   "content-type: audio/mpeg\r\nicy-metaint: " +
                                   std::to_string(kMetaInt) + "\r\n\r\n" + body)
                             .Close()});
  StreamPlayer& player = MakePlayer();
  player.SetURL(server.URL("/listen"));
  player.Play();
  ASSERT_TRUE(WaitForAudio(4.0)) << History();
  ASSERT_NE(server.Received().size(), 0u);
  std::string request = server.Received()[0];
  std::transform(request.begin(), request.end(), request.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_NE(request.find("\r\nicy-metadata: 1\r\n"), std::string::npos) << request;
  WavAudio captured = ReadWav(wav_);
  // Metadata left in the audio would click: the level and pitch stay exact.
  EXPECT_NEAR(captured.Rms(0.5, 4.0), kToneRms, 0.03) << History();
  EXPECT_NEAR(PitchOf(captured, 0.5, 4.0), kToneHz, 5);
}

// The callbacks may destroy the player; nothing of it is touched afterwards.
TEST_F(StreamPlayerTest, ACallbackMayDestroyThePlayer) {
  IcecastStation station;
  StreamPlayer& player = MakePlayer();
  player.SetURL(station.URL());
  bool destroyed = false;
  player.StateChanged = [&](State s) {
    if (s == State::kPlaying) {
      player_.reset();
      destroyed = true;
    }
  };
  player.Play();
  ASSERT_TRUE(WaitFor([&] { return destroyed; }, 15s));
  RunEventLoopFor(500ms);  // anything still queued for it finds it gone
}

TEST_F(StreamPlayerTest, DestroyingWhilePlayingOrWaitingIsClean) {
  IcecastStation station;
  for (bool waiting : {false, true}) {
    StreamPlayer& player = MakePlayer();
    player.SetLooping(true);
    player.SetURL(waiting ? station.Server().URL("/nothing-here") : station.URL());
    player.Play();
    ASSERT_TRUE(WaitUntilEntered(waiting ? State::kWaitingToReconnect : State::kPlaying, 15s))
        << History();
    player_.reset();
    RunEventLoopFor(300ms);
  }
}

}  // namespace
}  // namespace zelborfm
