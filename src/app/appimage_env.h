// Start-up clean-up of the Python variables an AppImage launcher injects.
// Only "PYTHONHOME" and "PYTHONPATH" are touched, and only when one of their
// ":"-separated pieces points into the AppImage mount; children started later
// inherit the cleaned environment.
#pragma once

#include <optional>
#include <string_view>
#include <vector>
#include <string>

namespace velto::app {

// True when the value of PYTHONHOME/PYTHONPATH points into an AppImage mount:
// a piece of at least 12 bytes beginning "/tmp/.mount_", or a piece beginning
// with `appdir` when that is set and not empty. `appdir` is asked afresh for
// every piece, as the variable may change while we look.
bool appimage_python_value_matches(std::string_view value,
                                   std::optional<std::string> (*appdir)());

// Removes the matching variables from the process environment and answers the
// names it removed. Must run before any thread is started.
std::vector<std::string> drop_appimage_python_vars();

}  // namespace velto::app
