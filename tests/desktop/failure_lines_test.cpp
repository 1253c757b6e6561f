// Failures said in words on standard error, one line each with the URL: a
// station that refuses, one that drops and comes back, an audio output that
// cannot be built, a GStreamer element that is missing, and a desktop without
// a session bus. The real window (offscreen) or the real program, real
// stations on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/stream_player.h"
#include "support/child_process.h"
#include "support/gui/player_window.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using State = StreamPlayer::State;
using testing::IcecastServer;
using testing::IcecastStation;
using testing::RunEventLoopFor;
using testing::WaitFor;

// The report's lines in captured standard error; other output is Qt's own.
std::vector<std::string> ReportLines(const std::string& captured) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = captured.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = captured.substr(start, end - start);
    if (line.rfind("ZelborFM: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class FailureLinesTest : public testing::PlayerWindowTest {
 protected:
  void Play() { Button("PushButton2")->click(); }
  void Stop() { Button("PushButton1")->click(); }
};

TEST_F(FailureLinesTest, ARefusedStationSaysWhyAndEachReconnectWithItsWait) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/zelborfm/listen";
  OpenPlayerWindow(url, "fakesink");
  ::testing::internal::CaptureStderr();
  Play();
  ASSERT_NE(Player(), nullptr);
  const bool twice = WaitFor(
      [&] {
        return Player()->ReconnectCount() >= 1 &&
               Player()->CurrentState() == State::kWaitingToReconnect;
      },
      15s);
  Stop();
  const auto lines = ReportLines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(twice) << Joined(lines);
  const std::vector<std::string> expected = {
      "ZelborFM: the stream " + url + " failed: cannot connect to the server",
      "ZelborFM: reconnecting to " + url + " in 1.0 s (attempt 1)",
      "ZelborFM: the stream " + url + " failed: cannot connect to the server",
      "ZelborFM: reconnecting to " + url + " in 2.0 s (attempt 2)",
  };
  EXPECT_EQ(lines, expected) << Joined(lines);
}

TEST_F(FailureLinesTest, AStationThatDropsAndComesBackIsSaidOnceEach) {
  if (!IcecastServer::Available()) GTEST_SKIP() << "icecast2, ezstream or gst-launch missing";
  IcecastStation station;
  OpenPlayerWindow(station.URL(), "fakesink sync=true");
  ::testing::internal::CaptureStderr();
  Play();
  ASSERT_NE(Player(), nullptr);
  bool played = WaitFor([&] { return Player()->CurrentState() == State::kPlaying; }, 20s);
  RunEventLoopFor(1000ms);  // many buffers, no line
  station.Server().Stop(true);
  bool lost = played && WaitFor([&] { return Player()->ReconnectCount() >= 1; }, 15s);
  if (lost) {
    station.Server().Start();
    lost = station.Server().WaitForMount(station.Mount());
  }
  bool back = lost && WaitFor([&] { return Player()->CurrentState() == State::kPlaying; }, 20s);
  if (back) RunEventLoopFor(1000ms);
  const int64_t attempts = Player()->ReconnectCount();
  Stop();
  const auto lines = ReportLines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(played && lost && back) << Joined(lines) << station.Server().Log();

  ASSERT_GE(lines.size(), 3u) << Joined(lines);
  // The drop: an error or the end of the stream, with the URL.
  EXPECT_NE(lines[0].find(station.URL()), std::string::npos) << Joined(lines);
  bool firstReconnect = false;
  for (const auto& l : lines)
    if (l.find("in 1.0 s (attempt 1)") != std::string::npos) firstReconnect = true;
  EXPECT_TRUE(firstReconnect) << Joined(lines);
  EXPECT_EQ(lines.back(), "ZelborFM: the stream " + station.URL() + " plays again")
      << Joined(lines);
  // Each line is an event of the player, never one of its buffers: the drop
  // and its reconnect, a failure and a reconnect for each attempt that found
  // the station still away, and its return.
  EXPECT_LE(lines.size(), static_cast<size_t>(2 * attempts + 1)) << Joined(lines);
}

TEST_F(FailureLinesTest, AnAudioOutputThatCannotBeBuiltIsSaidOnce) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/zelborfm/listen";
  OpenPlayerWindow(url, "zelborfm_no_such_sink");
  ::testing::internal::CaptureStderr();
  Play();
  ASSERT_NE(Player(), nullptr);
  WaitFor([&] { return Player()->ReconnectCount() >= 1; }, 15s);
  Stop();
  Play();  // the same player: the output was said already
  RunEventLoopFor(300ms);
  Stop();
  const auto lines = ReportLines(::testing::internal::GetCapturedStderr());
  int said = 0;
  for (const auto& l : lines)
    if (l ==
        "ZelborFM: the audio output \"zelborfm_no_such_sink\" cannot be used (no element "
        "\"zelborfm_no_such_sink\"); playing on the default output")
      ++said;
  EXPECT_EQ(said, 1) << Joined(lines);
}

// The real program, started as the desktop starts it.
class ProgramTest : public testing::GuiTest {
 protected:
  std::unique_ptr<QProcess> Start(const QProcessEnvironment& env) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(ZELBORFM_PROGRAM, {});
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }
  // Ends it as a logout does; its exit status.
  int End(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    WaitFor([&] { return process.state() == QProcess::NotRunning; }, 15s);
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(3000);
      return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  static QProcessEnvironment BaseEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZELBORFM_SITE_URL", testing::kNowhere);
    env.insert("ZELBORFM_AUDIO_SINK", "fakesink sync=true");
    return env;
  }
};

TEST_F(ProgramTest, WithoutASessionBusItRunsAndSaysSoOnce) {
  auto program = Start(BaseEnvironment());
  RunEventLoopFor(2000ms);
  ASSERT_EQ(program->state(), QProcess::Running) << program->readAllStandardError().toStdString();
  EXPECT_EQ(End(*program), 0);
  const auto lines = ReportLines(program->readAllStandardError().toStdString());
  ASSERT_EQ(lines.size(), 1u) << Joined(lines);
  EXPECT_EQ(lines[0].rfind("ZelborFM: no D-Bus session bus (", 0), 0u) << lines[0];
}

// Without any MP3 decoder installed: said once, and "Play" comes back, since
// reconnecting cannot mend it.
TEST_F(ProgramTest, AMissingDecoderIsSaidAndThePlayerStops) {
  if (!testing::SessionBus::Available()) GTEST_SKIP() << "dbus-daemon or playerctl missing";
  if (!IcecastServer::Available()) GTEST_SKIP() << "icecast2, ezstream or gst-launch missing";
  IcecastStation station;
  testing::SessionBus bus;
  // GStreamer's plugins, but those that decode MP3.
  testing::TempDir plugins;
  for (const auto& entry : std::filesystem::directory_iterator(ZELBORFM_GST_PLUGINS_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name == "libgstmpg123.so" || name == "libgstlibav.so") continue;
    std::filesystem::create_symlink(entry.path(), plugins.File(name));
  }
  testing::TempDir registry;
  QProcessEnvironment env = BaseEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.Address()));
  env.insert("ZELBORFM_STREAM_URL", QString::fromStdString(station.URL()));
  env.insert("GST_PLUGIN_SYSTEM_PATH_1_0", QString::fromStdString(plugins.Path()));
  env.insert("GST_PLUGIN_PATH_1_0", "");
  env.insert("GST_REGISTRY_1_0", QString::fromStdString(registry.File("registry.bin")));
  auto program = Start(env);
  ASSERT_TRUE(WaitFor(
      [&] {
        return bus.Run({"playerctl", "-l"}).out.find("zelborfm") != std::string::npos;
      },
      15s))
      << program->readAllStandardError().toStdString();
  bus.Playerctl({"play"});
  std::string err;
  const bool said = WaitFor(
      [&] {
        err += program->readAllStandardError().toStdString();
        return err.find(" is missing") != std::string::npos;
      },
      20s);
  const bool stopped = said && WaitFor([&] { return bus.Playerctl({"status"}) == "Stopped"; }, 5s);
  EXPECT_EQ(End(*program), 0);
  err += program->readAllStandardError().toStdString();
  const auto lines = ReportLines(err);
  ASSERT_TRUE(said) << err;
  EXPECT_TRUE(stopped) << "\"Stop\" stayed enabled with nothing playing";
  ASSERT_EQ(lines.size(), 1u) << Joined(lines);
  EXPECT_EQ(lines[0].rfind("ZelborFM: cannot play " + station.URL() + ": GStreamer's ", 0), 0u)
      << lines[0];
}

}  // namespace
}  // namespace zelborfm
