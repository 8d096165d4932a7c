// The machine's disks with their free and total space, for the ComfyUI jobs'
// space checks: the mount table (/proc/self/mountinfo) with statvfs per
// mount, and the disk that holds a folder (the mount whose path is the
// longest prefix of the folder).
//
//   low_disk_warning  the warning for a folder on a disk with less than
//                     5 GiB free, or nothing
// Blocking (reads the mount table, one statvfs per mount); never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::comfy {

struct DiskSpace {
  std::string mount;  // "/", "/home", ...
  uint64_t available = 0;
  uint64_t total = 0;
};

using DiskLister = std::function<std::vector<DiskSpace>()>;

inline constexpr uint64_t kGiB = uint64_t{1} << 30;
inline constexpr uint64_t kComfyNeedsBytes = 5 * kGiB;

std::vector<DiskSpace> list_disks();

// The mount points of one mountinfo text, octal escapes ("\040") decoded.
std::vector<std::string> mount_points_in(const std::string& mountinfo);

std::optional<DiskSpace> disk_for_folder(const std::filesystem::path& folder, const std::vector<DiskSpace>& disks);

// Bytes in units of 2^30 with one decimal ("4.9").
std::string gib_text(uint64_t bytes);

std::optional<std::string> low_disk_warning(const std::filesystem::path& folder, const std::vector<DiskSpace>& disks);

}  // namespace velto::comfy
