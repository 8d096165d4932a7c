// Free space of the disk that holds a path: the mount (from
// /proc/self/mountinfo) whose mount point is the longest component-wise
// prefix of the path (on equal lengths the later one), asked with statvfs:
// f_bavail x f_frsize, the bytes this user may still write. The path itself
// need not exist. Nothing when no mount matches or the mount cannot be asked.
// Queried afresh on every call; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::files {

std::optional<uint64_t> free_space_for_path(const std::filesystem::path& path);

// The mount points listed in a mountinfo text, in its order (octal escapes decoded).
std::vector<std::string> mount_points_from_mountinfo(std::string_view text);
// Of `mounts`, the longest component-wise prefix of `path` (the later on a tie).
std::optional<std::string> mount_point_for(const std::filesystem::path& path, const std::vector<std::string>& mounts);

}  // namespace velto::files
