#pragma once
// The player in the desktop's media controls: MPRIS 2 on D-Bus. Sound menus,
// media keys (the desktops route them to MPRIS players; we grab no keys),
// playerctl and the like see the station's title, play, stop and set the
// volume through the window's own buttons and slider, so the window and the
// desktop never disagree.
#include <string>

class QDBusConnection;

namespace zelborfm {

class Window1;

inline constexpr const char* kMprisServiceName = "org.mpris.MediaPlayer2.zelborfm";
inline constexpr const char* kMprisObjectPath = "/org/mpris/MediaPlayer2";

// Publishes window on bus under kMprisServiceName (or, while another player
// holds that name, under kMprisServiceName + ".instance<pid>") for as long as
// the window's widget lives. False, with the reason in why, when the bus is
// not connected or refuses.
bool PublishMediaControls(Window1& window, QDBusConnection& bus, std::string* why = nullptr);

// The same on the session bus. Without one the player plays as ever, and says
// so on standard error once per process.
bool PublishMediaControlsOnSessionBus(Window1& window);

}  // namespace zelborfm
