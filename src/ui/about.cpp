/*
 * Builds the dotted version string from the application's three version numbers and joins it with
 * the station and developer lines into the about text.
 */
#include "ui/about.h"

#include "base/strings.h"
#include "gui/application.h"
#include "ui/station.h"

namespace zelborfm {

std::string VersionText(const Application& app) {
  // std::to_string: plain digits, no grouping, whatever the locale.
  return std::to_string(app.MajorVersion()) + "." + std::to_string(app.MinorVersion()) + "." +
         std::to_string(app.BugVersion());
}

std::string AboutMessage(const Application& app) {
  // For version numbers 1, 0 and 7 this line reads "ZelborFM v1.0.7".
  std::string text = "ZelborFM v" + VersionText(app);
  text += EndOfLine;
  text += "From ZelborFM with Love (" + station::SiteHost() + ")";
  text += EndOfLine;
  text += "Developed by " + std::string(station::kDeveloperName) + " (" +
          std::string(station::kDeveloperSiteHost) + ")";
  return text;
}

}  // namespace zelborfm
