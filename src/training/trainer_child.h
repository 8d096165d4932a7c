// The runner every Python child of the character trainer goes through (the
// set-up steps and the four steps of a training run), and the job log they
// write to.
//
//   run_trainer_child  starts the command with the trainer's child variables
//                      and both output pipes, puts it into the program's job,
//                      records its pid, reads both pipes line by line into the
//                      job's log (and into a 12-line tail for the failure
//                      text), and polls every 300 ms for its end or the cancel
//                      flag. Answers nothing on exit 0, else one text:
//                        "<label> could not start: …"
//                        "<label> wait failed: …"
//                        "<label> failed (exit Some(n))." + "\n" + the tail
//                        "cancelled" (after the child's tree was killed)
//                      No time limit and no silence watch: only the child's
//                      end or the flag ends the wait. Runs on the caller's
//                      thread plus one pump thread per pipe. After the child
//                      ended the pumps are waited for at most `pump_wait`,
//                      then the child's process group is killed; after a
//                      cancel they are not waited for. Either way they drop
//                      every later line.
//   push_trainer_log_line  appends a line to the job's logs, keeping the
//                      last 400.
//   pause_unless_cancelled  waits 15 s in 300 ms steps; true when the flag
//                      ended the wait early.
// The line splitting and the step rule are in trainer_lines.h.
//
// The job record's `status` is the job's status word, `phase` the text shown
// for the current step, `download_progress`/`download_total` the run's
// current and total steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/guarded.h"
#include "process/child_command.h"
#include "process/install_state.h"
#include "training/trainer_lines.h"

namespace velto::training {

inline constexpr size_t kTrainerLogLimit = 400;
inline constexpr size_t kTrainerTailLines = 12;
inline constexpr std::string_view kTrainerCancelled = "cancelled";

struct TrainerChildRun {
  core::SharedGuarded<core::InstallStatus> job;
  core::SharedFlag cancel;
  core::SharedGuarded<std::optional<uint32_t>> pid_slot;
  bool parse_progress = true;
  // How long the output readers may go on after the child ended (a
  // grandchild holding a pipe open); then the child's group is killed.
  std::chrono::milliseconds pump_wait = std::chrono::seconds(5);
};

using TrainerChildOutcome = std::expected<void, std::string>;

TrainerChildOutcome run_trainer_child(process::ChildCommand command, std::string_view label,
                                      const TrainerChildRun& run);

// The variables every trainer child gets: PYTHONIOENCODING=utf-8,
// PYTHONUTF8=1, USE_LIBUV=0.
void trainer_child_env(process::ChildCommand& command);

void push_trainer_log_line(core::Guarded<core::InstallStatus>& job, std::string line);


bool pause_unless_cancelled(const std::atomic<bool>& cancel,
                            std::chrono::milliseconds total = std::chrono::seconds(15),
                            std::chrono::milliseconds step = std::chrono::milliseconds(300));

}  // namespace velto::training
