// Running the one child of the Mac image job (an mflux image, an enhancement,
// a prompt enhancement) under the job's ImageRunState, and turning its end
// into a result or one sentence for the user.
//
//   run_engine_child   starts the prepared command (output piped; standard
//                      input piped only when a text is given), records the
//                      child as busy and its pid in the pid file, drains both
//                      streams on threads of this call (standard error also
//                      sets the step from the engine's progress bar), ends
//                      the tree when the time limit has passed, and answers
//                      the outcome. Refuses while another child is busy, and
//                      when a stop arrived after the claim but before the
//                      start (the stop request is consumed either way).
//   finish_mflux_run   run_engine_child for an mflux child, with its pid file
//                      and one-hour limit, then the ending as success or a
//                      text; on a failure the partial output is removed and
//                      the text logged behind "[mflux] ".
//   mflux_run_pid_path <app data>/mlx/mflux-run.pid.
// Blocking: callers run these on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "image/mlx_image_slots.h"
#include "process/child_command.h"

namespace velto::image {

struct EngineRunOutcome {
  std::vector<std::string> stdout_lines;  // last 40 non-empty, trimmed, oldest first
  std::vector<std::string> stderr_lines;
  bool exited = false;      // false when the time limit ended the child
  int exit_code = 0;        // when exited; a signal N reads as 128 + N
  bool stopped_by_app = false;
};

struct EngineRun {
  process::ChildCommand command;
  uint32_t step_total = 0;
  std::filesystem::path pid_file;
  std::chrono::milliseconds time_limit{std::chrono::hours(1)};
  std::optional<std::string> stdin_text;
  std::string label;  // "Could not start the <label>: …"
};

inline constexpr std::string_view kImageStoppedByAppText =
    "The image was not finished because the app stopped the engine.";
inline constexpr std::chrono::milliseconds kMfluxTimeLimit = std::chrono::hours(1);

core::Result<EngineRunOutcome> run_engine_child(ImageRunState& state, EngineRun run);

core::Status finish_mflux_run(ImageRunState& state, process::ChildCommand command,
                              const std::filesystem::path& output, uint32_t step_total,
                              const std::filesystem::path& pid_file,
                              std::chrono::milliseconds time_limit = kMfluxTimeLimit);

std::filesystem::path mflux_run_pid_path();

}  // namespace velto::image
