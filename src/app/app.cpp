#include "app/app.h"

namespace zelborfm {

Ref<App> App::Current() { return CastTo<App>(GetAppObject(), "the application object"); }

void App::Event_Open() {
  // Raised once, after the player window has been drawn. The update check
  // (ask the station's site for the newest version, offer the update) goes here.
}

}  // namespace zelborfm
