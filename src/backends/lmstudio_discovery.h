// What the LM Studio commands and the LM Studio install job share: finding
// the `lms` tool, telling whether LM Studio's server (127.0.0.1:1234) answers
// or LM Studio runs at all, and running one `lms` command with a deadline, a
// cancel token and captured output.
//
//   find_lms_exe         $HOME/.lmstudio/bin/lms, then the Windows-style
//                        folders when their variables are set, then the
//                        first `lms` on PATH; the first path that exists
//   lmstudio_port_open   a TCP connect to 127.0.0.1:1234 within 300 ms
//   lmstudio_server_up   GET /v1/models answers 2xx or 401 (800 ms total)
//   is_lmstudio_name     spaces, "-" and "_" dropped, lower-cased, then
//                        "lmstudio" or "llmster" anywhere
//   lmstudio_running     any of the five daemon ports answers "/lms-status"
//                        (probed in parallel), else a process whose name or
//                        executable path names LM Studio
//   run_lms_with_timeout starts the prepared command (input from the null
//                        device, output and error piped), polls every 50 ms,
//                        cancel checked before the deadline; on either the
//                        whole process tree is killed and the output dropped
//
// Everything here blocks its thread (run it on the blocking pool or a thread
// of its own) and never throws; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_registry.h"
#include "core/result.h"
#include "process/child_command.h"

namespace velto::backends {

inline constexpr uint16_t kLmStudioPort = 1234;
inline constexpr uint16_t kLmStudioDaemonPorts[] = {41343, 52993, 16141, 39414, 22931};

// The user's profile folder ($HOME), when it can be had.
std::optional<std::filesystem::path> profile_folder();

std::optional<std::filesystem::path> find_lms_exe();
std::vector<std::string> lms_server_start_args();
bool lmstudio_port_open();
bool lmstudio_server_up();
bool is_lmstudio_name(std::string_view text);
bool lmstudio_running();
// The two halves of lmstudio_running.
bool lmstudio_service_answers();
bool lmstudio_process_running();

struct LmsRunOutcome {
  enum class Kind { kCompleted, kCancelled, kTimedOut, kFailed } kind = Kind::kFailed;
  std::string stdout_text;  // kCompleted
  std::string stderr_text;  // kCompleted
  bool success = false;     // kCompleted: exit code 0
  core::Error error;        // kFailed
};

struct LmsRunTiming {
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds pump_wait{1000};  // per stream, after the exit
};

// `command` is the prepared `lms` run (program and arguments); its standard
// streams are set here.
LmsRunOutcome run_lms_with_timeout(process::ChildCommand command, std::chrono::steady_clock::time_point deadline,
                                   const core::CancelToken& cancel, LmsRunTiming timing = {});

// Starts `lms` (or any program) detached: streams on the null device, not
// waited for here, reaped in the background. Answers the start error.
core::Status start_detached(process::ChildCommand command);

}  // namespace velto::backends
