// Plays a station that drops the stream after each short piece, until the
// player has reconnected CYCLES times; then stops, ends the player and exits.
// Run under valgrind with two cycle counts, the difference in what is lost
// is what one reconnection leaks (bench/faults/leak-per-cycle.sh).
//   zelborfm-reconnect-cycles URL CYCLES
// The sink comes from ZELBORFM_AUDIO_SINK, else a fakesink.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "media/stream_player.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL CYCLES\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const long cycles = std::strtol(argv[2], nullptr, 10);
  QCoreApplication app(argc, argv);
  using zelborfm::StreamPlayer;
  const char* sink = std::getenv("ZELBORFM_AUDIO_SINK");
  auto player = std::make_unique<StreamPlayer>(sink && *sink ? sink : "fakesink");
  long drops = 0;
  long played = 0;
  long long reconnections = 0;
  bool playing = false;
  int status = 0;
  QElapsedTimer clock;
  clock.start();
  player->StateChanged = [&](StreamPlayer::State s) {
    if (s == StreamPlayer::State::kPlaying && !playing) {
      playing = true;
      ++played;
    }
    if (s != StreamPlayer::State::kWaitingToReconnect) return;
    playing = false;
    if (++drops <= cycles) return;
    // Not from inside the player's own callback.
    QTimer::singleShot(0, &app, [&] {
      reconnections = player->ReconnectCount();
      player->Stop();
      player.reset();
      app.quit();
    });
  };
  player->ErrorOccurred = [&](const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    status = 1;
  };
  player->SetLooping(true);
  player->SetReconnectTiming({1, 1, 0});
  player->SetURL(url);
  player->Play();
  app.exec();
  std::printf("%lld reconnections, %ld attempts played, in %lld ms\n", reconnections, played,
              static_cast<long long>(clock.elapsed()));
  return status;
}
