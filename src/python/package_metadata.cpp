#include "python/package_metadata.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/text.h"

namespace velto::python {
namespace fs = std::filesystem;

std::optional<std::string> read_package_metadata(const fs::path& site_packages, std::string_view wanted) {
  std::error_code ec;
  for (fs::directory_iterator it(site_packages, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = core::to_lower_ascii(it->path().filename().string());
    if (!name.ends_with(".dist-info")) continue;
    std::string distribution = name.substr(0, name.find('-'));
    std::ranges::replace(distribution, '.', '_');
    if (distribution != wanted) continue;
    std::ifstream metadata(it->path() / "METADATA");
    for (std::string line; metadata && std::getline(metadata, line);) {
      if (line.starts_with("Version:")) return std::string(core::trim(std::string_view(line).substr(8)));
    }
  }
  return std::nullopt;
}

}  // namespace velto::python
