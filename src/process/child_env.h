// The environment rules every child gets before its command's own changes:
// the variable changes the child-environment scrub makes for children of a
// program that runs from an AppImage mount.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace velto::process {

// Changes to make to the program's environment for every child: a value sets
// the variable, nothing removes it. These are the AppImage scrub's changes
// (core/child_env.h), computed from the program's environment now.
std::map<std::string, std::optional<std::string>> child_environment_rules();

}  // namespace velto::process
