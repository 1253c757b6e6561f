#pragma once
// The version text and the about message.
#include <string>

namespace zelborfm {

class Application;

// MajorVersion "." MinorVersion "." BugVersion in plain decimal digits: 1.0.7.
std::string VersionText(const Application& app);

// Three lines joined by EndOfLine: the name with the version, the station's
// site host, the developer with the developer's site host.
std::string AboutMessage(const Application& app);

}  // namespace zelborfm
