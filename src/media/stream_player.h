#pragma once
// Plays one HTTP radio stream through GStreamer's playbin (audio only, soft
// volume). Bus messages are handled on the GUI thread through the Qt event
// loop. While the user wants playback and looping is on, a stream that ends
// or fails is reopened: first after about 1 s, then with growing waits capped
// at about 10 s. Stop ends playback and any retrying at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelborfm {

// A stream title as the desktop may show it: valid UTF-8 (other bytes become
// U+FFFD), control characters as spaces, trimmed, and at most kMaxTitleBytes,
// so a station cannot make us hold or pass on more than that.
inline constexpr size_t kMaxTitleBytes = 512;
std::string CleanStreamTitle(std::string_view raw);

class StreamPlayer {
 public:
  static constexpr int64_t kFullVolume = 256;

  // sinkDescription: a gst-launch style description of the audio sink; empty
  // means ZELBORFM_AUDIO_SINK when set, else autoaudiosink.
  explicit StreamPlayer(std::string sinkDescription = {});
  ~StreamPlayer();
  StreamPlayer(const StreamPlayer&) = delete;
  StreamPlayer& operator=(const StreamPlayer&) = delete;

  void SetURL(const std::string& url);
  const std::string& URL() const;
  void Play();
  void Stop();
  bool Playing() const;  // the user wants playback (between Play and Stop)

  // 0..256, 256 full level, values outside clamped; mapped to a cubic gain.
  // Starts at 256.
  void SetVolume(int64_t volume);
  int64_t Volume() const;

  // Reopen a stream that ends or fails while playing. Off until set.
  void SetLooping(bool looping);
  bool Looping() const;

  // Observation, for the user interface and tests. The callbacks run on the
  // GUI thread from the event loop, or from inside Play and Stop.
  enum class State { kStopped, kConnecting, kPlaying, kWaitingToReconnect };
  State CurrentState() const;
  int64_t ReconnectCount() const;  // reopenings since the last Play
  // While waiting to reconnect: the wait before the coming reopening.
  int ReconnectDelayMs() const;
  // The station's current title: ICY StreamTitle of MP3 and AAC streams, the
  // Vorbis or Opus comments of Ogg ones ("Artist - Title" when the artist
  // comes apart). Empty while stopped or before the station sends one.
  const std::string& Title() const;

  // The waits before reopening: the first, then doubling up to the cap; back
  // to the first once a stream has played for resetAfterMs.
  struct ReconnectTiming {
    int firstDelayMs = 1000;
    int maxDelayMs = 10000;
    int resetAfterMs = 10000;
  };
  void SetReconnectTiming(const ReconnectTiming& timing);
  ReconnectTiming GetReconnectTiming() const;

  std::function<void(State)> StateChanged;
  // One line of words, with the URL where there is one.
  std::function<void(const std::string& message)> ErrorOccurred;
  std::function<void(const std::string& title)> TitleChanged;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelborfm
