/*
 * Reads the station's stream and site addresses from the environment, falling back to the built-in
 * values.
 */
#include "ui/station.h"

#include <QUrl>
#include <cstdlib>

namespace zelborfm::station {

namespace {

std::string FromEnvironment(const char* name, std::string_view builtIn) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the built-in value is used.
  return value && *value ? std::string(value) : std::string(builtIn);
}

}  // namespace

std::string StreamURL() { return FromEnvironment("ZELBORFM_STREAM_URL", kStreamURL); }

std::string SiteURL() { return FromEnvironment("ZELBORFM_SITE_URL", kSiteURL); }

std::string SiteHost() {
  const std::string site = SiteURL();
  const QString host = QUrl(QString::fromStdString(site)).host();
  return host.isEmpty() ? site : host.toStdString();
}

}  // namespace zelborfm::station
