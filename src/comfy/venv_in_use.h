// Whether a running process uses a folder: its program (the executable link,
// or its first argument resolved against its working folder, because a
// venv's python is a link to the system interpreter), its working folder, an
// open file or a mapped file lies under the folder. Renaming a folder that a
// process uses succeeds on Linux, so the environment rebuild asks first.
// Reads /proc; processes that cannot be read are skipped. Blocking.
#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace velto::comfy {

// The first such process other than this one, if any.
std::optional<pid_t> process_using_folder(const std::filesystem::path& folder);

}  // namespace velto::comfy
