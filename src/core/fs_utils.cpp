#include "core/fs_utils.h"

#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace velto::core {

uint64_t dir_size(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return 0;
  uint64_t total = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto path = folder / entry->d_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      total += dir_size(path);
    } else {
      total += static_cast<uint64_t>(info.st_size);
    }
  }
  return total;
}

Status disk_space_precheck(const std::filesystem::path& path) {
  // Walk up to the first folder that exists; nothing is measured here.
  std::error_code ec;
  auto current = path;
  while (!current.empty() && !std::filesystem::exists(current, ec)) {
    auto parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  return {};
}

std::filesystem::path mac_venv_python_path(const std::filesystem::path& venv) {
  return venv / "bin" / "python";
}

uint64_t total_ram_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemTotal:") return value * 1024;  // the kernel reports kB
  }
  return 0;
}

}  // namespace velto::core
