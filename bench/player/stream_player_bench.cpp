// Plays one stream through StreamPlayer for a fixed time, as the player
// benchmark's subject (and for trying the player by hand). The sink comes
// from ZELBORFM_AUDIO_SINK, else the desktop's output.
//   zelborfm-stream-play URL [SECONDS]
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/stream_player.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [SECONDS]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  zelborfm::StreamPlayer player;
  const char* names[] = {"stopped", "connecting", "playing", "waiting to reconnect"};
  player.StateChanged = [&](zelborfm::StreamPlayer::State s) {
    std::fprintf(stderr, "state: %s\n", names[static_cast<int>(s)]);
  };
  player.ErrorOccurred = [](const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
  };
  player.SetLooping(true);
  player.SetURL(argv[1]);
  player.Play();
  if (argc > 2) {
    double seconds = std::atof(argv[2]);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
      player.Stop();
      app.quit();
    });
  }
  return app.exec();
}
