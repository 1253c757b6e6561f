// What the player leaves behind as it reconnects: GStreamer's leaks tracer
// counts the bus messages alive, which must not grow with the cycles. (The
// tracer is chosen before GStreamer starts, so this test has a program of its
// own.) bench/faults/leak-per-cycle.sh measures all memory under valgrind.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/stream_player.h"
#include "support/child_process.h"
#include "support/gui/gui_app.h"
#include "support/icecast_server.h"
#include "support/qt_wait.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using State = StreamPlayer::State;
using testing::ScriptedServer;
using testing::ServerScript;

// Set before the first player starts GStreamer.
const bool kTracerChosen = [] {
  ::setenv("GST_TRACERS", "leaks(filters=GstMessage)", 1);
  return true;
}();

// Bus messages alive now, or -1 without the leaks tracer.
int LiveMessages() {
  int count = -1;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* t = tracers; t; t = t->next) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") != 0) continue;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(t->data, "get-live-objects", &info);
    if (!info) continue;
    const GValue* list = gst_structure_get_value(info, "live-objects-list");
    count = list ? static_cast<int>(gst_value_list_get_size(list)) : 0;
    // The list owns one reference of each object, taken from their owners:
    // given back before it goes.
    for (int i = 0; i < count; ++i) {
      const GstStructure* alive = gst_value_get_structure(gst_value_list_get_value(list, i));
      const GValue* object = gst_structure_get_value(alive, "object");
      if (G_VALUE_HOLDS_OBJECT(object))
        g_object_ref(g_value_get_object(object));
      else
        gst_mini_object_ref(GST_MINI_OBJECT_CAST(g_value_get_boxed(object)));
    }
    gst_structure_free(info);
  }
  g_list_free_full(tracers, gst_object_unref);
  return count;
}

using PlayerLeakTest = testing::GuiTest;

TEST_F(PlayerLeakTest, ReconnectingLeavesNoBusMessagesBehind) {
  ASSERT_TRUE(kTracerChosen);
  testing::TempDir dir;
  const std::string mp3 = dir.File("tone.mp3");
  testing::WriteToneFile(mp3, testing::AudioFormat::kMp3, 1);
  ScriptedServer station(
      {ServerScript()
           .ReadRequest()
           .Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + testing::ReadTextFile(mp3))
           .Close()});
  StreamPlayer player("fakesink sync=false");
  if (LiveMessages() < 0) GTEST_SKIP() << "GStreamer's leaks tracer is not available";
  int drops = 0;
  player.StateChanged = [&](State s) {
    if (s == State::kWaitingToReconnect) ++drops;
  };
  player.SetLooping(true);
  player.SetReconnectTiming({1, 1, 0});
  player.SetURL(station.URL("/listen"));

  // Plays until `cycles` more drops, then stops; what was posted is handled.
  auto runCycles = [&](int cycles) {
    const int until = drops + cycles;
    player.Play();
    EXPECT_TRUE(testing::WaitFor([&] { return drops >= until; }, 60s))
        << drops << " drops, state " << static_cast<int>(player.CurrentState()) << ", "
        << station.Accepted() << " connections";
    player.Stop();
    testing::RunEventLoopFor(200ms);
  };
  runCycles(5);
  const int afterFew = LiveMessages();
  runCycles(30);
  const int afterMany = LiveMessages();
  std::printf("bus messages alive: %d after 5 drops, %d after 35\n", afterFew, afterMany);
  // Each attempt posts well over a hundred messages (state changes, stream
  // status, tags, buffering); none may stay.
  EXPECT_LE(afterMany - afterFew, 3);
  EXPECT_LE(afterMany, 20);
}

}  // namespace
}  // namespace zelborfm
