#include "process/child_env.h"

namespace velto::process {

std::map<std::string, std::optional<std::string>> child_environment_rules() {
  // Nothing to change until the AppImage scrub is wired in here.
  return {};
}

}  // namespace velto::process
