#pragma once
// The media player control: holds a Movie (a stream URL) and plays it through
// StreamPlayer. It draws nothing worth seeing and is usually hidden.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gui/controls.h"

namespace zelborfm {

class StreamPlayer;

class Movie {
 public:
  explicit Movie(std::string url) : url_(std::move(url)) {}
  const std::string& URL() const { return url_; }

 private:
  std::string url_;
};
using MoviePtr = std::shared_ptr<Movie>;

// A movie for url. RuntimeException when url is not an absolute URL (an http
// or https one needs a host); whether the stream can be reached shows only
// when it plays.
MoviePtr OpenURLMovie(const std::string& url);

class MoviePlayer : public RectControl {
 public:
  static constexpr const char* kClassName = "MoviePlayer";
  static constexpr int64_t kFullVolume = 256;
  explicit MoviePlayer(Window& window);
  ~MoviePlayer() override;
  static const PropertyClass& Class();
  const PropertyClass& Properties() const override { return Class(); }

  MoviePtr Movie() const { return movie_; }
  // Replaces the movie; the old one stops. With AutoPlay the new one starts.
  void SetMovie(MoviePtr movie);
  // Starts the movie; nothing happens without one or while it plays.
  void Play();
  // Stops playback; the movie stays.
  void Stop();
  // True between Play and Stop.
  bool IsPlaying() const;

  // 0 to 256 (full level), handed to the player unchanged. Starts at 256.
  int64_t Volume() const { return volume_; }
  void SetVolume(int64_t v);
  // For a live stream: reopen it when it ends or fails while playing.
  bool Looping() const { return looping_; }
  void SetLooping(bool v);
  bool AutoPlay() const { return autoPlay_; }
  void SetAutoPlay(bool v) { autoPlay_ = v; }
  // A frame around the control.
  bool Border() const { return border_; }
  void SetBorder(bool v);
  // Playing back and forth has no meaning for a live stream; kept as given.
  bool Palindrome() const { return palindrome_; }
  void SetPalindrome(bool v) { palindrome_ = v; }
  // The player shows no controller (Controller 0), so the controller's parts
  // (Speaker, HasStep), the choice of player and resizing to the movie are kept
  // as given.
  bool Speaker() const { return speaker_; }
  void SetSpeaker(bool v) { speaker_ = v; }
  bool HasStep() const { return hasStep_; }
  void SetHasStep(bool v) { hasStep_ = v; }
  int64_t PlayerType() const { return playerType_; }
  void SetPlayerType(int64_t v) { playerType_ = v; }
  int64_t Controller() const { return controller_; }
  void SetController(int64_t v) { controller_ = v; }
  bool AutoResize() const { return autoResize_; }
  void SetAutoResize(bool v) { autoResize_ = v; }

  // The player behind the control; nullptr until a movie is set.
  StreamPlayer* Player() const { return player_.get(); }
  // The station's current title; empty while stopped or before it sends one.
  std::string Title() const;

  // Raised from the player on the GUI thread: its state changed (see
  // Player()), a failure in words (one line, with the URL), a new title.
  std::function<void(MoviePlayer&)> StateChanged;
  std::function<void(MoviePlayer&, const std::string& message)> ErrorOccurred;
  std::function<void(MoviePlayer&)> TitleChanged;

 private:
  StreamPlayer& EnsurePlayer();

  MoviePtr movie_;
  std::unique_ptr<StreamPlayer> player_;
  int64_t volume_ = kFullVolume;
  bool looping_ = false, autoPlay_ = false, border_ = false, palindrome_ = false;
  bool speaker_ = false, hasStep_ = false, autoResize_ = true;
  int64_t playerType_ = 0, controller_ = 0;
};

}  // namespace zelborfm
