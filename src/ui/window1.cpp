#include "ui/window1.h"

#include "gui/application.h"
#include "gui/dialogs.h"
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

}  // namespace zelborfm
