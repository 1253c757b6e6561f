#pragma once
// The update check: once per run, ask the station's site for the newest
// version and offer to open the site when it differs from ours.
#include <cstdint>
#include <string>

namespace zelborfm {

class HTTPSocket;

struct UpdateCheckLimits {
  int64_t inactivitySeconds = 30;  // no progress for this long ends the check
  int64_t totalSeconds = 60;       // the whole check ends after this, however the site trickles
  int64_t maximumBodyBytes = 64 * 1024;
};

// Asks <siteURL>/version and, when the answer (less its last character)
// differs from versionText, offers the update; Yes opens siteURL. A check
// that fails (no connection, time-out, a status other than 200, an empty or
// oversized answer) shows nothing. Neither does a check during which the user
// closed a window: the close takes effect when the check ends, and the
// program then ends without an offer.
void RunUpdateCheck(const std::string& siteURL, const std::string& versionText,
                    const UpdateCheckLimits& limits = {});

// The same on a client the caller provides (tests give one on a script).
void RunUpdateCheck(HTTPSocket& http, const std::string& siteURL, const std::string& versionText,
                    const UpdateCheckLimits& limits = {});

// "Dear friend. We've released a new version <candidate>. Would you like to update it now?"
std::string UpdateOfferText(const std::string& candidate);

}  // namespace zelborfm
