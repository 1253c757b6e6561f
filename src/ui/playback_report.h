#pragma once
// Says what goes wrong with playback in words on standard error, one line
// each, with the stream's URL: a failure, each reconnect and its wait, the
// stream playing again, an audio output that falls back, a missing GStreamer
// element. It reacts to events of the player, never to buffers, so a station
// cannot fill the log faster than the reconnect policy retries.
#include <cstdio>
#include <string>

namespace zelborfm {

class StreamPlayer;

class PlaybackReport {
 public:
  // Lines go to out (standard error by default), each "ZelborFM: ..." .
  explicit PlaybackReport(std::FILE* out = stderr) : out_(out) {}

  void ErrorOccurred(const std::string& message);
  void StateChanged(const StreamPlayer& player);

 private:
  void Say(const std::string& text);

  std::FILE* out_;
  bool failed_ = false;     // since the stream last played
  bool errorSaid_ = false;  // since the last reconnect line
};

}  // namespace zelborfm
