// Showing a folder in the system's file manager: xdg-open with the folder as
// its only argument, started directly (never through a shell) and not waited
// for. Fails when no opener can be started.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace velto::app {

core::Status open_in_file_manager(const std::filesystem::path& folder);

}  // namespace velto::app
