// Short blocking child runs, and the reply of a run the user stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "process/child_command.h"

namespace velto::process {

// Runs the prepared command (its standard streams are replaced: input from
// the null device, output and error captured) and answers its standard
// output when it exits with 0 within `timeout`. Nothing for a child that
// cannot start, a failed status query, any other exit, or a time-out (the
// whole tree is killed first). Blocks; polls every 25 ms.
std::optional<std::string> wait_child_with_timeout(const ChildCommand& command,
                                                   std::chrono::milliseconds timeout);
std::optional<std::string> wait_child_with_timeout(const ChildCommand& command,
                                                   uint64_t timeout_secs);

// {"stdout": stdout_text, "stderr": "Cancelled: the user stopped the run.",
//  "exitCode": -1, "timedOut": false, "cancelled": true}
nlohmann::ordered_json cancelled_run_result(const std::string& stdout_text);

}  // namespace velto::process
