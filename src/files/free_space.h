// Free space of the disk that holds a path (statvfs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velto::files {

// The bytes an unprivileged user may still write on the file system holding
// `path`; nothing when the path (which must exist) cannot be asked.
std::optional<uint64_t> free_space_for_path(const std::filesystem::path& path);

}  // namespace velto::files
