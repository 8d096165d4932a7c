// One-shot shell runs: run one command line and answer its output as one
// result ("stdout", "stderr", "exitCode", "timedOut", and "cancelled" for a
// run the user stopped). A run can be stopped by the call id it registered.
//
// run_shell_execute blocks its thread for the whole run (callers on the
// asynchronous runtime move it to the blocking pool). Each run uses two
// reader threads and, with stdin text, one writer thread. The table of call
// ids is process-wide and safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::process {

struct ShellRunArgs {
  std::string command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  std::optional<uint64_t> timeout;  // milliseconds
  std::optional<std::string> shell;
  std::optional<std::string> stdin_text;
  std::optional<std::string> chat_id;
  std::optional<std::string> working_directory;
  std::optional<std::string> call_id;
};

inline constexpr uint64_t kDefaultShellTimeoutMs = 120'000;

// The reply object, or the error ("Spawn shell: …", "Wait error: …").
core::Result<nlohmann::ordered_json> run_shell_execute(const ShellRunArgs& args);

// Marks the run of `call_id` stopped. True when a running shell was found
// (its tree is killed); false when no run holds the id yet — a run that
// registers it within 60 s is then stopped as soon as its shell starts.
bool cancel_shell_run(const std::string& call_id);

}  // namespace velto::process
