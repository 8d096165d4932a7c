#include "comfy/disk_space.h"

#include <sys/statvfs.h>

#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

std::string decode_octal(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool mount_holds(const std::string& mount, const std::string& folder) {
  if (mount == "/") return !folder.empty() && folder.front() == '/';
  if (folder.size() < mount.size() || folder.compare(0, mount.size(), mount) != 0) return false;
  return folder.size() == mount.size() || folder[mount.size()] == '/';
}

}  // namespace

std::vector<std::string> mount_points_in(const std::string& mountinfo) {
  std::vector<std::string> mounts;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount;
    if (fields >> id >> parent >> device >> root >> mount) mounts.push_back(decode_octal(mount));
  }
  return mounts;
}

std::vector<DiskSpace> list_disks() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<DiskSpace> disks;
  for (const auto& mount : mount_points_in(text.str())) {
    struct statvfs figures {};
    if (::statvfs(mount.c_str(), &figures) != 0) continue;
    disks.push_back({mount, static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize,
                     static_cast<uint64_t>(figures.f_blocks) * figures.f_frsize});
  }
  return disks;
}

std::optional<DiskSpace> disk_for_folder(const fs::path& folder, const std::vector<DiskSpace>& disks) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  std::string text = (error ? folder : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::optional<DiskSpace> best;
  for (const auto& disk : disks) {
    if (!mount_holds(disk.mount, text)) continue;
    // Later entries of an equal mount point are mounted on top of earlier ones.
    if (!best || disk.mount.size() >= best->mount.size()) best = disk;
  }
  return best;
}

std::string gib_text(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / kGiB); }

std::optional<std::string> low_disk_warning(const fs::path& folder, const std::vector<DiskSpace>& disks) {
  auto disk = disk_for_folder(folder, disks);
  if (!disk || disk->available >= kComfyNeedsBytes) return std::nullopt;
  return fmt::format(
      "⚠ Low disk space on {}: {} GB free of {} GB total. ComfyUI + PyTorch need about 5 GB. Consider freeing space "
      "or choosing a drive with more room before continuing.",
      disk->mount, gib_text(disk->available), gib_text(disk->total));
}

}  // namespace velto::comfy
