#include "python/find_python.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/console_line.h"
#include "python/private_python_setup.h"
#include "python/python_candidates.h"
#include "python/python_probe.h"

namespace velto::python {

std::string find_system_python() {
  for (const auto& candidate : python_on_path()) {
    if (candidate.find("WindowsApps") != std::string::npos) continue;
    if (is_real_python(candidate)) {
      core::say("[Python] Found via `where`: " + candidate);
      return candidate;
    }
  }
  for (const char* variable : kProgramFilesVariables) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    if (auto found = first_python_in_dir(value, "Program Files")) return *found;
  }
  // The per-user install of this system is the program's own Python.
  if (auto own = installed_private_python(); own && is_real_python(own->string())) {
    core::say("[Python] Found in AppData: " + own->string());
    return own->string();
  }
  for (const auto& candidate : conda_python_candidates()) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && is_real_python(candidate)) {
      core::say("[Python] Found Conda: " + candidate);
      return candidate;
    }
  }
  core::say("[Python] No real Python found on PATH or known locations \u2014 returning empty sentinel");
  return {};
}

std::optional<std::string> preferred_python(const core::SharedGuarded<std::string>& chosen) {
  if (!chosen) return std::nullopt;
  auto path = chosen->lock();
  if (path->empty()) return std::nullopt;
  return *path;
}

}  // namespace velto::python
