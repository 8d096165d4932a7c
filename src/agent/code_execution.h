// The agent's code tool: a Python snippet run in the chat's workspace with
// the interpreter found at start-up, under a time limit, its output captured,
// stoppable by its call id.
//
// execute_code_blocking occupies its thread for the whole run (plus two
// reader threads); the command runs it on the blocking pool, the remote relay
// calls it directly without a call id. The table of call ids is process-wide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/workspace.h"
#include "core/guarded.h"
#include "core/result.h"

namespace velto::agent {

inline constexpr uint64_t kDefaultCodeTimeoutMs = 30'000;

struct CodeRunArgs {
  std::string code;
  std::optional<uint64_t> timeout;  // milliseconds
  std::optional<std::string> chat_id;
  std::optional<std::string> working_directory;
  std::optional<std::string> call_id;
};

// {"stdout", "stderr", "exitCode", "timedOut"} (+ "cancelled": true for a
// stopped run), or the run's error text.
core::Result<nlohmann::ordered_json> execute_code_blocking(const WorkspaceOverrides& overrides,
                                                           const core::SharedGuarded<std::string>& python_path,
                                                           const CodeRunArgs& args);

// Marks the run of the (trimmed) call id stopped. True when its child was
// running and its tree was ended; false when no child has started under the
// id yet (that run then stops right after its child starts).
bool execute_code_cancel(const std::string& call_id);

}  // namespace velto::agent
