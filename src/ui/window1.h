#pragma once
// The player window: a hidden media player, a volume slider and the buttons
// "Play", "Stop" and "?", built from the property lists in window1_properties.h.
#include <string_view>

#include "base/ref.h"
#include "gui/controls.h"
#include "gui/movie_player.h"
#include "gui/window.h"
#include "ui/playback_report.h"

namespace zelborfm {

class Window1 : public Window {
 public:
  static constexpr const char* kClassName = "Window1";
  static constexpr const char* kRegisteredName = "Window1.Window1";

  // The implicit instance: the open Window1, else a new one, built and shown.
  static Ref<Window1> Instance() { return ImplicitInstance<Window1>(); }

  std::string_view ClassName() const override { return kRegisteredName; }

  // The controls, looked up by name on every call; nil when not found,
  // IllegalCastException when the control is of another class.
  Ref<zelborfm::MoviePlayer> MoviePlayer1() const;
  Ref<PushButton> PushButton2() const;  // "Play"
  Ref<PushButton> PushButton1() const;  // "Stop"
  Ref<PushButton> PushButton3() const;  // "?"
  Ref<zelborfm::Slider> Slider1() const;

  // The handlers.
  void PushButton2_Action(PushButton& sender);
  void PushButton1_Action(PushButton& sender);
  void PushButton3_Action(PushButton& sender);
  void Slider1_ValueChanged(zelborfm::Slider& sender);
  // The media player's events: failures said on standard error, and the
  // buttons set back when playback ends by itself.
  void MoviePlayer1_StateChanged(zelborfm::MoviePlayer& sender);
  void MoviePlayer1_ErrorOccurred(zelborfm::MoviePlayer& sender, const std::string& message);

 protected:
  void Layout() override;
  void CreateControls() override;

 private:
  void CreateControls0();
  void NameControlsForAccessibility();
  void SettleButtonsLater();

  PlaybackReport report_;
};

}  // namespace zelborfm
