#include "python/find_python.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/console_line.h"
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
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) {
    if (auto found = first_python_in_dir(std::filesystem::path(local) / "Programs" / "Python", "AppData")) {
      return *found;
    }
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

}  // namespace velto::python
