#include "app/app.h"

#include "app/update_check.h"
#include "ui/about.h"
#include "ui/station.h"

namespace zelborfm {

Ref<App> App::Current() { return CastTo<App>(GetAppObject(), "the application object"); }

void App::Event_Open() {
  // Raised once, after the player window has been drawn, so the user sees the
  // player while the site answers.
  RunUpdateCheck(station::SiteURL(), VersionText(*Current()));
}

}  // namespace zelborfm
