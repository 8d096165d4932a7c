#include "python/subdir_names.h"

#include <system_error>

#include "core/text.h"

namespace velto::python {

namespace fs = std::filesystem;

std::vector<std::string> list_subdir_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_symlink(kind) || kind || !it->is_directory(kind)) continue;
    std::string name = it->path().filename().string();
    if (core::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace velto::python
