/*
 * Turns the player's errors and state changes into lines on out_: ErrorOccurred marks a failure
 * and says it, and StateChanged says reconnects and recoveries, with the two flags choosing a
 * reconnect line's wording and whether a recovery is said at all.
 */
#include "ui/playback_report.h"

#include <cstdio>

#include "media/stream_player.h"

namespace zelborfm {

void PlaybackReport::Say(const std::string& text) {
  const std::string line = "ZelborFM: " + text + "\n";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void PlaybackReport::ErrorOccurred(const std::string& message) {
  failed_ = true;
  errorSaid_ = true;
  Say(message);
}

void PlaybackReport::StateChanged(const StreamPlayer& player) {
  using State = StreamPlayer::State;
  switch (player.CurrentState()) {
    case State::kWaitingToReconnect: {
      char wait[32];
      // A ReconnectDelayMs of 2500 prints "2.5 s", and a ReconnectCount of 0 is shown as attempt
      // 1.
      std::snprintf(wait, sizeof wait, "%.1f s", player.ReconnectDelayMs() / 1000.0);
      const std::string attempt = std::to_string(player.ReconnectCount() + 1);
      // A station that simply closes its stream raises no error: say it here.
      Say((errorSaid_ ? "reconnecting to " + player.URL()
                      : "the stream " + player.URL() + " ended; reconnecting") +
          " in " + wait + " (attempt " + attempt + ")");
      failed_ = true;
      errorSaid_ = false;
      break;
    }
    case State::kPlaying:
      // Said only after a failure or a reconnect, so an ordinary start prints nothing.
      if (failed_) Say("the stream " + player.URL() + " plays again");
      failed_ = false;
      errorSaid_ = false;
      break;
    case State::kStopped:
      failed_ = false;
      errorSaid_ = false;
      break;
    case State::kConnecting:
      break;
  }
}

}  // namespace zelborfm
