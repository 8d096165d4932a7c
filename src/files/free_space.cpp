#include "files/free_space.h"

#include <sys/statvfs.h>

namespace velto::files {

std::optional<uint64_t> free_space_for_path(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace velto::files
