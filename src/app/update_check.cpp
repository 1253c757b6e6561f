#include "app/update_check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "gui/dialogs.h"
#include "gui/window.h"
#include "http/http_socket.h"
#include "http/proxy_environment.h"
#include "net/event_loop.h"

namespace zelborfm {

namespace {

// The wait hands the application no events, so what the user did meanwhile
// happens now. Whoever closed a window then is leaving; an offer would keep
// the program from ending.
bool WindowClosedWhileWaiting(const std::vector<std::weak_ptr<Window>>& openBefore) {
  DoEvents();
  return std::any_of(openBefore.begin(), openBefore.end(), [](const std::weak_ptr<Window>& w) {
    const std::shared_ptr<Window> window = w.lock();
    return !window || !window->IsOpen();
  });
}

}  // namespace

std::string UpdateOfferText(const std::string& candidate) {
  return "Dear friend. We've released a new version " + candidate +
         ". Would you like to update it now?";
}

void RunUpdateCheck(HTTPSocket& http, const std::string& siteURL, const std::string& versionText,
                    const UpdateCheckLimits& limits) {
  http.MaximumBodySize = limits.maximumBodyBytes;
  http.MaximumWaitSeconds = limits.totalSeconds;
  // A desktop behind a proxy still hears of new versions: the same variables
  // as the other programs of the session.
  const std::string checkURL = siteURL + "/version";
  if (http.HTTPProxyAddress.empty()) UseProxy(http, ProxyFromEnvironment(checkURL));
  const std::vector<std::shared_ptr<Window>> windows = OpenWindows();
  const std::vector<std::weak_ptr<Window>> openBefore(windows.begin(), windows.end());
  const std::string body = http.Get(checkURL, limits.inactivitySeconds);
  // A failed check is not a new version: say nothing, the player works as usual.
  if (http.ErrorCode() != kHTTPNoError || http.HTTPStatusCode() != 200 || body.size() < 2) return;
  // The answer ends in one character (a line feed) that is not part of the version.
  const std::string candidate = body.substr(0, body.size() - 1);
  if (candidate == versionText) return;
  if (WindowClosedWhileWaiting(openBefore)) return;
  if (MsgBox(UpdateOfferText(candidate), kMsgBoxYesNo + kMsgBoxQuestionIcon) == kAnswerYes)
    ShowURL(siteURL);
}

void RunUpdateCheck(const std::string& siteURL, const std::string& versionText,
                    const UpdateCheckLimits& limits) {
  HTTPSocket http;
  RunUpdateCheck(http, siteURL, versionText, limits);
}

}  // namespace zelborfm
