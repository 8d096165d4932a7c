// Child-process environment: every child starts from a command whose
// environment has passed through scrub_child_env.
//
// When this program runs from a mounted AppImage ("APPDIR" set), its own
// environment carries variables that point into the mount (libraries, Python
// home, GTK, GStreamer and certificate paths). scrub_child_env removes or
// trims exactly those on the child's command: single-path variables inside
// the mount are removed, list variables lose their entries inside the mount
// ("PATH" falls back to a standard search path when nothing remains, other
// lists are removed). Without "APPDIR" it changes nothing. Values are read from
// this process's environment, never from the command's overrides.
//
// The builders return a new, not yet started command with the scrub applied
// and nothing else set; callers add arguments, folder, variables and pipes.
// The spawn path (process/spawn.h) applies the same changes to every child as
// its environment rules, so a command built by hand is scrubbed as well.
// None of these functions fails.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "process/child_command.h"

namespace velto::core {

inline constexpr const char* kFallbackPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The scrub's changes for this process's environment as it is now: a value
// sets the variable for the child, nothing removes it. Empty without APPDIR.
std::map<std::string, std::optional<std::string>> scrub_changes();

// Writes scrub_changes() into the command's environment overrides.
void scrub_child_env(process::ChildCommand& command);

process::ChildCommand child_command(const std::filesystem::path& program);
process::ChildCommand child_command_str(std::string_view program);
// "git", found through the child's PATH when started.
process::ChildCommand git_command();

}  // namespace velto::core
