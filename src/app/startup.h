#pragma once
// The program's start-up, in this order: application-wide settings, the
// application object with its version numbers, the player window, the event
// loop. Needs the Runtime (the Qt application) to exist.
#include <cstdint>

namespace zelborfm::startup {

// The version numbers, from the CMake project.
inline constexpr int64_t kMajorVersion = ZELBORFM_VERSION_MAJOR;
inline constexpr int64_t kMinorVersion = ZELBORFM_VERSION_MINOR;
inline constexpr int64_t kBugVersion = ZELBORFM_VERSION_PATCH;

// Names and icon of the application; then creates App, gives it the version
// data and registers it.
void EarlyStartup();
// Builds and shows the player window through its implicit instance.
void LateStartup();
// The whole sequence and the event loop; returns the exit status: 0 when the
// user closed the window, 1 when start-up failed (after the report).
int Main();

}  // namespace zelborfm::startup
