// relaunch_after_exit: starts `path` again once this process has ended.
//
// A detached relauncher (its own session, no descriptors of ours beyond the
// standard streams) waits for this process id to disappear, polling every
// 0.1 s at most 200 times, then executes `path` with `args` (argv[1..]) and
// `env` ("NAME=value" entries). The single-instance lock therefore never sees
// two copies. The caller exits right after; nothing here waits for that.
//
// relaunch_self_after_exit does the same for this program: /proc/self/exe with
// its original arguments and environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::app {

core::Status relaunch_after_exit(const std::filesystem::path& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env);
core::Status relaunch_self_after_exit();

}  // namespace velto::app
