// The real program ends cleanly and at once when asked to: its window closed
// through X (a window manager's close button) while it plays or waits to
// reconnect, or a termination signal, also while the update check waits.
// The window tests run the program under Xvfb, click "Play" with xdotool and
// close the window with the WM_DELETE_WINDOW message; the signal tests need
// no display.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/icecast_server.h"
#include "support/scripted_server.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#ifdef ZELBORFM_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

const char* const kVersionAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n";

// The program, started with the given display and overrides; its output goes
// to a log for failure messages.
class Program {
 public:
  Program(const std::vector<std::string>& environment, const std::string& log) : log_(log) {
    std::vector<std::string> argv = {"env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(ZELBORFM_PROGRAM);
    process_.Start(argv, {log, {}, {}});
  }
  void Signal(int signal) { ::kill(process_.Pid(), signal); }
  // The exit status, or -1 when it died from a signal or still runs after limit.
  int Wait(std::chrono::milliseconds limit) { return process_.Wait(limit); }
  bool Running() { return process_.Running(); }
  std::string Log() const { return "program output:\n" + ReadTextFile(log_); }

 private:
  std::string log_;
  ServerProcess process_;
};

// A site that answers the update check with `version` after `delay`.
std::unique_ptr<ScriptedServer> Site(const std::string& version,
                                     std::chrono::milliseconds delay = 0ms) {
  return std::make_unique<ScriptedServer>(std::vector{
      ServerScript().ReadRequest().Delay(delay).Send(kVersionAnswer + version + "\n").Close()});
}

std::string SiteURL(const ScriptedServer& site) {
  return "http://127.0.0.1:" + std::to_string(site.Port());
}

// The program, asked to end while its update check waits for a site that
// took the request at `accepted` and answers after `siteDelay`, ends with
// status 0 once the answer is in: not before, and not much later.
void ExpectEndsWhenTheCheckEnds(Program& program, Clock::time_point accepted,
                                std::chrono::milliseconds siteDelay) {
  const int status = program.Wait(siteDelay + 5s);
  const long long ms = MsSince(accepted);
  std::printf("exit status %d, %lld ms after the site took the request (it answers after %lld)\n",
              status, ms, static_cast<long long>(siteDelay.count()));
  EXPECT_EQ(status, 0) << program.Log();
  EXPECT_GE(ms, siteDelay.count() - 50) << "the check was cut short";
  EXPECT_LT(ms, siteDelay.count() + 1000);
}

// --- termination signals, no display needed ---------------------------------

struct SignalCase {
  const char* name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  TempDir dir_;
};

TEST_P(SignalTest, EndsTheIdleProgramWithStatusZero) {
  auto site = Site("1.0.7");
  Program program({"QT_QPA_PLATFORM=offscreen", "ZELBORFM_SITE_URL=" + SiteURL(*site)},
                  dir_.File("program.log"));
  // Its update check is over: the program waits for the user.
  ASSERT_TRUE(site->WaitDone(0, 15s)) << program.Log();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(program.Running()) << program.Log();
  const auto asked = Clock::now();
  program.Signal(GetParam().signal);
  const int status = program.Wait(5s);
  const long long ms = MsSince(asked);
  std::printf("%s: exit status %d after %lld ms\n", GetParam().name, status, ms);
  EXPECT_EQ(status, 0) << program.Log();
  EXPECT_LT(ms, 1000);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT}),
                         [](const auto& p) { return std::string(p.param.name); });

// The update check waits inside the Open event and handles no events; the
// request to end is handled when the check ends, and the program then ends
// without offering the update.
TEST(ProgramShutdownTest, ASignalDuringTheUpdateCheckEndsTheProgramWhenTheCheckEnds) {
  TempDir dir;
  constexpr auto kSiteDelay = 1500ms;
  auto site = Site("1.0.8", kSiteDelay);
  Program program({"QT_QPA_PLATFORM=offscreen", "ZELBORFM_SITE_URL=" + SiteURL(*site)},
                  dir.File("program.log"));
  ASSERT_TRUE(WaitUntil([&] { return site->Accepted() >= 1; }, 15s)) << program.Log();
  const auto accepted = Clock::now();
  std::this_thread::sleep_for(200ms);
  program.Signal(SIGTERM);
  // An offer would wait for an answer that never comes (no one clicks here).
  ExpectEndsWhenTheCheckEnds(program, accepted, kSiteDelay);
  EXPECT_TRUE(site->WaitDone(0, 1s));
}

// A program that does not end on the first request ends on the second, the
// default way.
TEST(ProgramShutdownTest, ASecondSignalEndsTheProgramAtOnce) {
  TempDir dir;
  auto site = Site("1.0.8", 10s);
  Program program({"QT_QPA_PLATFORM=offscreen", "ZELBORFM_SITE_URL=" + SiteURL(*site)},
                  dir.File("program.log"));
  ASSERT_TRUE(WaitUntil([&] { return site->Accepted() >= 1; }, 15s)) << program.Log();
  program.Signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.Running()) << "the first request must wait for the check";
  const auto asked = Clock::now();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(1s), -1);
  EXPECT_FALSE(program.Running()) << "still running " << MsSince(asked) << " ms later";
}

// --- the window, under Xvfb -------------------------------------------------

#ifdef ZELBORFM_HAVE_XCB

// A connection to an X display, for what a window manager would do.
class XDisplay {
 public:
  explicit XDisplay(const std::string& name) : conn_(xcb_connect(name.c_str(), nullptr)) {}
  ~XDisplay() { xcb_disconnect(conn_); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  bool Connected() const { return xcb_connection_has_error(conn_) == 0; }

  // The viewable top-level windows with this title. Without a window
  // manager, top-level windows are the root's children.
  std::vector<xcb_window_t> FindWindows(const std::string& title) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root), nullptr);
    if (!tree) return {};
    std::vector<xcb_window_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      if (Property(children[i], XCB_ATOM_WM_NAME) != title) continue;
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          conn_, xcb_get_window_attributes(conn_, children[i]), nullptr);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
        found.push_back(children[i]);
      free(attributes);
    }
    free(tree);
    return found;
  }

  // The close button of a window manager: WM_DELETE_WINDOW.
  void AskToClose(xcb_window_t window) {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(conn_);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  std::string Property(xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    if (!reply) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return value;
  }

  xcb_connection_t* conn_;
};

// What the player is doing when the window is closed (or the signal comes).
enum class Doing { kPlaying, kWaitingToReconnect, kShowingTheAboutBox };
enum class Ending { kCloseButton, kSigterm };
struct WindowCase {
  const char* name;
  Doing doing;
  Ending ending;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class ProgramWindowTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    if (!HaveProgram("Xvfb") || !HaveProgram("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool missing (bash tools/install-deps.sh)";
    const std::string displayFile = dir_.File("display");
    xvfb_.Start(
        {"sh", "-c",
         "exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>\"" + displayFile + "\""},
        {dir_.File("xvfb.log"), {}, {}});
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string text = ReadTextFile(displayFile);
          return !text.empty() && text.back() == '\n';
        },
        15s))
        << ReadTextFile(dir_.File("xvfb.log"));
    std::string number = ReadTextFile(displayFile);
    number.pop_back();
    display_ = ":" + number;
    x_ = std::make_unique<XDisplay>(display_);
    ASSERT_TRUE(x_->Connected()) << display_;
  }

  // Starts the program on the display and presses "Play" on its window.
  void StartAndPlay(const std::string& streamURL) {
    site_ = Site("1.0.7");
    program_ = std::make_unique<Program>(
        std::vector<std::string>{"DISPLAY=" + display_, "ZELBORFM_SITE_URL=" + SiteURL(*site_),
                                 "ZELBORFM_STREAM_URL=" + streamURL,
                                 "ZELBORFM_AUDIO_SINK=audioconvert ! audio/x-raw,format=S16LE ! "
                                 "wavenc ! filesink sync=true location=" +
                                     wav_},
        dir_.File("program.log"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<xcb_window_t> windows = x_->FindWindows("ZelborFM");
          window_ = windows.empty() ? 0 : windows[0];
          return window_ != 0;
        },
        15s))
        << program_->Log();
    // The update check is over, so the window takes clicks.
    ASSERT_TRUE(site_->WaitDone(0, 15s)) << program_->Log();
    std::this_thread::sleep_for(200ms);
    // "Play" sits at 20,68 and is 67 x 20 (the window's property lists).
    Click(53, 78);
  }

  void Click(int x, int y) {
    ASSERT_EQ(
        RunProgram({"env", "DISPLAY=" + display_, "xdotool", "mousemove", "--window",
                    std::to_string(window_), std::to_string(x), std::to_string(y), "click", "1"},
                   dir_.File("xdotool.log")),
        0)
        << ReadTextFile(dir_.File("xdotool.log"));
  }

  TempDir dir_;
  ServerProcess xvfb_;
  std::string display_;
  std::unique_ptr<XDisplay> x_;
  std::string wav_ = dir_.File("capture.wav");
  std::unique_ptr<ScriptedServer> site_;
  std::unique_ptr<Program> program_;
  xcb_window_t window_ = 0;
};

TEST_P(ProgramWindowTest, EndsWithinASecondWithStatusZero) {
  const WindowCase& c = GetParam();
  std::vector<ServerScript> scripts;
  if (c.doing != Doing::kWaitingToReconnect) {
    const std::string mp3 = dir_.File("tone.mp3");
    WriteToneFile(mp3, AudioFormat::kMp3, 20);
    scripts.push_back(
        ServerScript()
            .ReadRequest()
            .Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + ReadTextFile(mp3))
            .Hold());
  } else {
    scripts.push_back(ServerScript().ReadRequest().Send("HTTP/1.0 404 Not Found\r\n\r\n").Close());
  }
  ScriptedServer station(scripts);
  StartAndPlay(station.URL("/listen"));
  if (HasFatalFailure()) return;

  if (c.doing != Doing::kWaitingToReconnect) {
    // A second of sound (16-bit stereo at 44.1 kHz), in real time.
    ASSERT_TRUE(WaitUntil([&] { return FileSize(wav_) > 44 + 44100 * 4; }, 20s)) << program_->Log();
  } else {
    // Refused at once; the first wait is a second long.
    ASSERT_TRUE(WaitUntil([&] { return station.WaitDone(0, 0ms); }, 15s)) << program_->Log();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(station.Accepted(), 1);
  }

  if (c.doing == Doing::kShowingTheAboutBox) {
    // "?" sits at 178,68 and is 22 x 20; its message box is modal.
    Click(189, 78);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return x_->FindWindows("ZelborFM").size() == 2; }, 10s))
        << program_->Log();
  }

  const auto asked = Clock::now();
  if (c.ending == Ending::kCloseButton)
    x_->AskToClose(window_);
  else
    program_->Signal(SIGTERM);
  const int status = program_->Wait(5s);
  const long long ms = MsSince(asked);
  std::printf("%s: exit status %d after %lld ms\n", c.name, status, ms);
  EXPECT_EQ(status, 0) << program_->Log();
  EXPECT_LT(ms, 1000) << program_->Log();
  if (c.doing != Doing::kWaitingToReconnect) {
    EXPECT_TRUE(station.ClientClosed(0)) << "the stream's connection was left open";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramWindowTest,
    ::testing::Values(WindowCase{"ClosedWhilePlaying", Doing::kPlaying, Ending::kCloseButton},
                      WindowCase{"ClosedWhileWaitingToReconnect", Doing::kWaitingToReconnect,
                                 Ending::kCloseButton},
                      WindowCase{"SigtermWhilePlaying", Doing::kPlaying, Ending::kSigterm},
                      WindowCase{"SigtermWhileWaitingToReconnect", Doing::kWaitingToReconnect,
                                 Ending::kSigterm},
                      WindowCase{"SigtermWhilePlayingUnderTheAboutBox", Doing::kShowingTheAboutBox,
                                 Ending::kSigterm}),
    [](const auto& p) { return std::string(p.param.name); });

// The window's close button pressed while the update check waits: the close
// takes effect when the check ends, without an offer (which would wait for an
// answer here, as no one clicks).
TEST_F(ProgramWindowTest, ClosedDuringTheUpdateCheckItEndsWhenTheCheckEnds) {
  constexpr auto kSiteDelay = 1500ms;
  auto site = Site("1.0.8", kSiteDelay);
  Program program({"DISPLAY=" + display_, "ZELBORFM_SITE_URL=" + SiteURL(*site),
                   "ZELBORFM_AUDIO_SINK=fakesink"},
                  dir_.File("program.log"));
  ASSERT_TRUE(WaitUntil([&] { return site->Accepted() >= 1; }, 15s)) << program.Log();
  const auto accepted = Clock::now();
  // The check starts after the window has been drawn.
  std::vector<xcb_window_t> windows = x_->FindWindows("ZelborFM");
  ASSERT_EQ(windows.size(), 1u);
  std::this_thread::sleep_for(200ms);
  x_->AskToClose(windows[0]);
  ExpectEndsWhenTheCheckEnds(program, accepted, kSiteDelay);
}

#endif  // ZELBORFM_HAVE_XCB

}  // namespace
}  // namespace zelborfm::testing
