#pragma once
// The station this player is made for, in one place. The stream and the web
// site can be overridden, for tests and for anyone who mirrors the station:
// ZELBORFM_STREAM_URL and ZELBORFM_SITE_URL.
#include <string>
#include <string_view>

namespace zelborfm::station {

inline constexpr std::string_view kStreamURL = "http://stream.zelborfm.com/zelborfm/listen";
inline constexpr std::string_view kSiteURL = "http://zelborfm.com";
inline constexpr std::string_view kDeveloperName = "Zelbor Labs";
inline constexpr std::string_view kDeveloperSiteHost = "labs.zelborfm.com";

// The stream: ZELBORFM_STREAM_URL when set and not empty, else kStreamURL.
std::string StreamURL();
// The web site's root: ZELBORFM_SITE_URL when set and not empty, else kSiteURL.
std::string SiteURL();
// The host name of SiteURL (without port); the whole text when it has none.
std::string SiteHost();

}  // namespace zelborfm::station
