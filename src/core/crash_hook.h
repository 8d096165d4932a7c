// The crash hook: every failure that ends the program (an uncaught exception,
// a broken invariant) appends one line to "crash.log" in the local data folder
// before the program ends.
#pragma once

#include <string_view>

namespace velto::core {

// Installs the hook; the previous terminate handler still runs afterwards.
void install_crash_hook();

// Appends one line describing the failure to crash.log. Never throws.
void record_crash(std::string_view message, std::string_view location);

}  // namespace velto::core
