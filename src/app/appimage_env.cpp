#include "app/appimage_env.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/text.h"

namespace velto::app {
using namespace velto::core;
namespace {

std::optional<std::string> appdir_from_environment() {
  const char* value = std::getenv("APPDIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

bool appimage_python_value_matches(std::string_view value,
                                   std::optional<std::string> (*appdir)()) {
  std::string_view text = trim(value);
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim(text.substr(start, end - start));
    if (piece.size() >= 12 && piece.starts_with("/tmp/.mount_")) return true;
    if (auto dir = appdir(); dir && !dir->empty() && piece.starts_with(*dir)) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> drop_appimage_python_vars() {
  std::vector<std::string> dropped;
  for (const char* name : {"PYTHONHOME", "PYTHONPATH"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    if (!appimage_python_value_matches(value, &appdir_from_environment)) continue;
    if (::unsetenv(name) != 0) {
      throw std::runtime_error(std::string("could not remove ") + name +
                               " from the environment: " + std::strerror(errno));
    }
    dropped.emplace_back(name);
  }
  return dropped;
}

}  // namespace velto::app
