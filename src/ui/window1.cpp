#include "ui/window1.h"

#include <QTimer>
#include <QWidget>

#include "base/exception_report.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "media/stream_player.h"
#include "ui/about.h"
#include "ui/station.h"
#include "ui/window1_properties.h"

namespace zelborfm {

namespace {

template <typename T>
Ref<T> Find(const Window& window, std::string_view name) {
  return CastTo<T>(window.ControlByName(name), "the control");
}

}  // namespace

Ref<MoviePlayer> Window1::MoviePlayer1() const { return Find<MoviePlayer>(*this, "MoviePlayer1"); }
Ref<PushButton> Window1::PushButton2() const { return Find<PushButton>(*this, "PushButton2"); }
Ref<PushButton> Window1::PushButton1() const { return Find<PushButton>(*this, "PushButton1"); }
Ref<PushButton> Window1::PushButton3() const { return Find<PushButton>(*this, "PushButton3"); }
Ref<Slider> Window1::Slider1() const { return Find<Slider>(*this, "Slider1"); }

void Window1::Layout() { SetProperties(*this, plist::View(window1::kWindowProperties)); }

void Window1::CreateControls() { CreateControls0(); }

void Window1::CreateControls0() {
  // Each control: created, added under its name, found again and given its
  // properties; the buttons and the slider then get their handler.
  auto movie = NewControl<MoviePlayer>();
  AddControl("MoviePlayer1", movie);
  SetProperties(*Find<MoviePlayer>(*this, "MoviePlayer1"),
                plist::View(window1::kMoviePlayer1Properties));
  Find<MoviePlayer>(*this, "MoviePlayer1")->StateChanged = [this](MoviePlayer& m) {
    MoviePlayer1_StateChanged(m);
  };
  Find<MoviePlayer>(*this, "MoviePlayer1")->ErrorOccurred = [this](MoviePlayer& m,
                                                                   const std::string& message) {
    MoviePlayer1_ErrorOccurred(m, message);
  };

  auto play = NewControl<PushButton>();
  AddControl("PushButton2", play);
  SetProperties(*Find<PushButton>(*this, "PushButton2"),
                plist::View(window1::kPushButton2Properties));
  Find<PushButton>(*this, "PushButton2")->Action = [this](PushButton& b) { PushButton2_Action(b); };

  auto stop = NewControl<PushButton>();
  AddControl("PushButton1", stop);
  SetProperties(*Find<PushButton>(*this, "PushButton1"),
                plist::View(window1::kPushButton1Properties));
  Find<PushButton>(*this, "PushButton1")->Action = [this](PushButton& b) { PushButton1_Action(b); };

  auto about = NewControl<PushButton>();
  AddControl("PushButton3", about);
  SetProperties(*Find<PushButton>(*this, "PushButton3"),
                plist::View(window1::kPushButton3Properties));
  Find<PushButton>(*this, "PushButton3")->Action = [this](PushButton& b) { PushButton3_Action(b); };

  auto volume = NewControl<Slider>();
  AddControl("Slider1", volume);
  SetProperties(*Find<Slider>(*this, "Slider1"), plist::View(window1::kSlider1Properties));
  Find<Slider>(*this, "Slider1")->ValueChanged = [this](Slider& s) { Slider1_ValueChanged(s); };
  NameControlsForAccessibility();
}

// Screen readers read a control's accessible name: a caption of words speaks
// for itself, "?" does not, and a slider has no caption at all.
void Window1::NameControlsForAccessibility() {
  PushButton3()->Widget()->setAccessibleName("About");
  Slider1()->Widget()->setAccessibleName("Volume");
  Slider1()->Widget()->setAccessibleDescription("Sets the volume of the station");
}

// "Play": opens the stream anew, plays it, and swaps the buttons. When a step
// fails the rest is skipped, so the buttons keep their state.
void Window1::PushButton2_Action(PushButton& /*sender*/) {
  MoviePtr movie = OpenURLMovie(station::StreamURL());
  MoviePlayer1()->SetMovie(movie);
  MoviePlayer1()->Play();
  PushButton2()->SetEnabled(false);
  PushButton1()->SetEnabled(true);
}

// "Stop": stops playback (the movie stays) and swaps the buttons back.
void Window1::PushButton1_Action(PushButton& /*sender*/) {
  MoviePlayer1()->Stop();
  PushButton2()->SetEnabled(true);
  PushButton1()->SetEnabled(false);
}

// "?": the about message, with the version read from the application object.
void Window1::PushButton3_Action(PushButton& /*sender*/) {
  MsgBox(AboutMessage(*Ref<Application>(GetAppObject())));
}

// The slider's value is the volume, unchanged.
void Window1::Slider1_ValueChanged(Slider& /*sender*/) {
  MoviePlayer1()->SetVolume(Slider1()->Value());
}

void Window1::MoviePlayer1_StateChanged(MoviePlayer& sender) {
  if (StreamPlayer* player = sender.Player()) report_.StateChanged(*player);
  if (!sender.IsPlaying()) SettleButtonsLater();
}

void Window1::MoviePlayer1_ErrorOccurred(MoviePlayer& sender, const std::string& message) {
  report_.ErrorOccurred(message);
  if (!sender.IsPlaying()) SettleButtonsLater();
}

// Playback that ended by itself (an element missing, nothing to play) leaves
// "Stop" with nothing to stop: "Play" comes back. Checked from the event loop,
// after the handler that started playback has swapped the buttons.
void Window1::SettleButtonsLater() {
  QTimer::singleShot(0, Widget(), [weak = weak_from_this()] {
    CallGuarded([&] {
      auto window = std::dynamic_pointer_cast<Window1>(weak.lock());
      if (!window || !window->IsOpen()) return;
      Ref<MoviePlayer> movie = window->MoviePlayer1();
      if (!movie || movie->IsPlaying() || !window->PushButton1()->Enabled()) return;
      window->PushButton2()->SetEnabled(true);
      window->PushButton1()->SetEnabled(false);
    });
  });
}

}  // namespace zelborfm
