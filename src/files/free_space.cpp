#include "files/free_space.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

namespace velto::files {
namespace {

std::string decode_octal(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto digit = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size()) {
      if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool is_component_prefix(const std::filesystem::path& prefix, const std::filesystem::path& path) {
  auto p = path.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it, ++p) {
    if (it->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *it) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> mount_points_from_mountinfo(std::string_view text) {
  std::vector<std::string> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (fields >> id >> parent >> device >> root >> mount_point) mounts.push_back(decode_octal(mount_point));
  }
  return mounts;
}

std::optional<std::string> mount_point_for(const std::filesystem::path& path, const std::vector<std::string>& mounts) {
  std::optional<std::string> best;
  for (const auto& mount : mounts) {
    if (!mount.starts_with('/') || !is_component_prefix(mount, path)) continue;
    if (!best || mount.size() >= best->size()) best = mount;
  }
  return best;
}

std::optional<uint64_t> free_space_for_path(const std::filesystem::path& path) {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
  auto mount = mount_point_for(absolute.lexically_normal(), mount_points_from_mountinfo(text.str()));
  if (!mount) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(mount->c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace velto::files
