// Short child runs for the system commands: a tool asked for its version or
// a fact, waited for with a bound, its whole process group killed when the
// bound passes; and detached starts of programs that outlive the call.
//
// Children are started through the one spawn path (process/spawn.h): a
// process group of their own, the child-environment rules, then the
// command's changes (a value sets a variable, nothing removes it). Standard
// input comes from /dev/null. All functions block the calling thread briefly.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::app {

struct ProbeCommand {
  std::string program;  // a path, or a name looked up in PATH
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
};

// Runs the command and answers its standard output when it exits with status
// 0 within `timeout`. Nothing when it cannot start, exits otherwise, or still
// runs at the bound (its process group is killed and reaped first).
std::optional<std::string> run_probe_child(const ProbeCommand& command,
                                           std::chrono::milliseconds timeout);

// Starts the command with all three standard streams on /dev/null and does
// not wait for it (a background thread reaps it). Answers its process id.
core::Result<int> start_detached_child(const ProbeCommand& command);

// The first executable file named `name` in the folders of PATH.
std::optional<std::string> find_in_path(const std::string& name);

}  // namespace velto::app
