#include "process/child_env.h"

#include <string_view>

#include "process/child_env_scrub.h"
#include "process/child_command.h"

extern char** environ;

namespace velto::process {

std::map<std::string, std::optional<std::string>> child_environment_rules() {
  return core::scrub_changes();
}

std::map<std::string, std::string> ChildCommand::environment() const {
  std::map<std::string, std::string> merged;
  if (!clear_env) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      size_t eq = text.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      merged.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    for (const auto& [name, value] : child_environment_rules()) {
      if (value) merged[name] = *value; else merged.erase(name);
    }
  }
  for (const auto& [name, value] : env) {
    if (value) merged[name] = *value; else merged.erase(name);
  }
  return merged;
}

}  // namespace velto::process
