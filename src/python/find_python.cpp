#include "python/find_python.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace velto::python {

std::string find_system_python() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view dirs(path);
  for (const char* name : {"python3", "python"}) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string_view::npos) end = dirs.size();
      std::string_view dir = dirs.substr(start, end - start);
      start = end + 1;
      if (dir.empty()) continue;  // an empty entry would mean the current folder
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(candidate, ec)) continue;
      if (::access(candidate.c_str(), X_OK) != 0) continue;
      if (!candidate.is_absolute()) continue;
      return candidate.string();
    }
  }
  return {};
}

}  // namespace velto::python
