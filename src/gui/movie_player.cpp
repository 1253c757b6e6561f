/*
 * OpenURLMovie checks a string before wrapping it in a Movie. MoviePlayer is a RectControl over a
 * QFrame that creates its StreamPlayer only when first needed. Volume and looping are stored on
 * the control, copied into the player when it is created and passed straight through after that,
 * so both can be set before any movie exists. The player's state, error and title events are
 * forwarded to the control's handlers. Play compares the player's URL with the movie's URL to
 * decide whether to load the movie again.
 */
#include "gui/movie_player.h"

#include <QFrame>
#include <QUrl>

#include "base/exceptions.h"
#include "gui/window.h"
#include "media/stream_player.h"

namespace zelborfm {

MoviePtr OpenURLMovie(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  const bool needsHost = scheme == "http" || scheme == "https";
  if (url.empty() || !parsed.isValid() || parsed.isRelative() ||
      (needsHost && parsed.host().isEmpty()))
    throw RuntimeException("Cannot open a movie: \"" + url + "\" is not a URL");
  return std::make_shared<Movie>(url);
}

MoviePlayer::MoviePlayer(Window& window) : RectControl(window, new QFrame(window.Widget())) {}

MoviePlayer::~MoviePlayer() = default;

const PropertyClass& MoviePlayer::Class() {
  using C = MoviePlayer;
  static const PropertyClass cls("MoviePlayer", &RectControl::Class(),
                                 {MakeProperty("AutoResize", &C::AutoResize, &C::SetAutoResize),
                                  MakeProperty("Border", &C::Border, &C::SetBorder),
                                  MakeProperty("Speaker", &C::Speaker, &C::SetSpeaker),
                                  MakeProperty("HasStep", &C::HasStep, &C::SetHasStep),
                                  MakeProperty("PlayerType", &C::PlayerType, &C::SetPlayerType),
                                  MakeProperty("Controller", &C::Controller, &C::SetController),
                                  MakeProperty("AutoPlay", &C::AutoPlay, &C::SetAutoPlay),
                                  MakeProperty("Looping", &C::Looping, &C::SetLooping),
                                  MakeProperty("Palindrome", &C::Palindrome, &C::SetPalindrome),
                                  MakeProperty("Volume", &C::Volume, &C::SetVolume)});
  return cls;
}

// The player is a member of the control and captures this, so its callbacks cannot outlive the
// control.
StreamPlayer& MoviePlayer::EnsurePlayer() {
  if (!player_) {
    player_ = std::make_unique<StreamPlayer>();
    player_->SetVolume(volume_);
    player_->SetLooping(looping_);
    // Each handler is read when the event comes, so it may be set or changed later.
    player_->StateChanged = [this](StreamPlayer::State) {
      // A copy is taken first, so the handler survives being reassigned during its own call.
      if (auto handler = StateChanged) handler(*this);
    };
    player_->ErrorOccurred = [this](const std::string& message) {
      if (auto handler = ErrorOccurred) handler(*this, message);
    };
    player_->TitleChanged = [this](const std::string&) {
      if (auto handler = TitleChanged) handler(*this);
    };
  }
  return *player_;
}

void MoviePlayer::SetMovie(MoviePtr movie) {
  // Stops the current movie before replacing it. A null movie only clears movie_; the player keeps
  // its old URL, but Play returns early until a movie is set.
  if (player_ && player_->Playing()) player_->Stop();
  movie_ = std::move(movie);
  if (!movie_) return;
  EnsurePlayer().SetURL(movie_->URL());
  if (autoPlay_) Play();
}

void MoviePlayer::Play() {
  if (!movie_) return;
  StreamPlayer& player = EnsurePlayer();
  // Reloads only when the URL differs. Calling Play while the same movie is already playing leaves
  // it as it is and does not restart it.
  if (player.URL() != movie_->URL()) {
    if (player.Playing()) player.Stop();
    player.SetURL(movie_->URL());
  }
  if (!player.Playing()) player.Play();
}

void MoviePlayer::Stop() {
  // Without a player this does nothing and creates none.
  if (player_) player_->Stop();
}

// Gives an empty title before a player exists.
std::string MoviePlayer::Title() const { return player_ ? player_->Title() : std::string(); }

bool MoviePlayer::IsPlaying() const { return player_ && player_->Playing(); }

void MoviePlayer::SetVolume(int64_t v) {
  volume_ = v;
  // The value is forwarded as given; nothing here limits its range.
  if (player_) player_->SetVolume(v);
}

void MoviePlayer::SetLooping(bool v) {
  looping_ = v;
  if (player_) player_->SetLooping(v);
}

void MoviePlayer::SetBorder(bool v) {
  border_ = v;
  static_cast<QFrame&>(W()).setFrameShape(v ? QFrame::Box : QFrame::NoFrame);
}

}  // namespace zelborfm
