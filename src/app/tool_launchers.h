// The tool hub's launchers: finding and starting Android Studio, and asking
// whether OpenSCAD, Blender or the Arduino command line answer here.
//
// Android Studio is "studio.sh" under /opt/android-studio, /usr/local/android-studio
// or ~/android-studio, else "studio.sh", "android-studio" or "studio" on PATH.
// Every function blocks briefly (file checks, a bounded child run) and may be
// called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace velto::app {

std::optional<std::filesystem::path> find_android_studio();

bool android_studio_available();

// Starts Android Studio on the folder (its canonical absolute form, no
// shell) without waiting. Errors are the user texts.
core::Status open_in_android_studio(const std::string& path);

// True only when the tool of the table ("openscad", "blender", "arduino-cli",
// compared exactly) exits with 0 within `bound`; a tool still running then is
// killed with everything it started.
bool app_hub_check_installed(const std::string& id,
                             std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace velto::app
