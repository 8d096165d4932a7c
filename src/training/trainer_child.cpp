/*
 * Runs one trainer child to its end on the caller's thread, while a pump per pipe feeds its output
 * to the job log. Each line passes through on_trainer_output_line, which cleans it, keeps it in a
 * short tail for failure texts, reads step progress from it and logs it. The pid in run.pid_slot
 * is set after the spawn and emptied when the child has ended or was killed; the shared cancel
 * flag stops both the polling and the logging.
 */
#include "training/trainer_child.h"

#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "training/child_pumps.h"

namespace velto::training {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(300);

// The last lines of one child, shared by its two pumps.
struct OutputTail {
  std::mutex mutex;
  std::deque<std::string> lines;

  void push(std::string line) {
    std::lock_guard hold(mutex);
    lines.push_back(std::move(line));
    while (lines.size() > kTrainerTailLines) lines.pop_front();
  }
  std::string joined() {
    std::lock_guard hold(mutex);
    std::string out;
    for (const auto& line : lines) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  }
};

struct PumpContext {
  core::SharedFlag cancel;
  std::shared_ptr<OutputTail> tail;
  core::SharedGuarded<core::InstallStatus> job;
  bool parse_progress = true;
};

void on_trainer_output_line(const PumpContext& context, std::string_view raw) {
  if (context.cancel->load()) return;
  std::string explained = core::explain_win_errors(process::lossy_utf8(raw));
  std::string line(core::trim(explained));
  if (line.empty()) return;
  context.tail->push(line);
  if (context.parse_progress) {
    if (auto progress = trainer_progress_from_line(line)) {
      // This lock ends with the block, before push_trainer_log_line locks the same job again.
      auto job = context.job->lock();
      job->download_progress = progress->first;
      job->download_total = progress->second;
    }
  }
  push_trainer_log_line(*context.job, std::move(line));
}


}  // namespace

void trainer_child_env(process::ChildCommand& command) {
  command.set_env("PYTHONIOENCODING", "utf-8");
  command.set_env("PYTHONUTF8", "1");
  command.set_env("USE_LIBUV", "0");
}

void push_trainer_log_line(core::Guarded<core::InstallStatus>& job, std::string line) {
  auto locked = job.lock();
  auto& logs = locked->logs;
  logs.push_back(std::move(line));
  // The size check comes first because end() - 400 would point before begin() on a shorter log. A
  // log of 401 lines loses the oldest one.
  if (logs.size() > kTrainerLogLimit) logs.erase(logs.begin(), logs.end() - kTrainerLogLimit);
}

bool pause_unless_cancelled(const std::atomic<bool>& cancel, std::chrono::milliseconds total,
                            std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + total;
  while (std::chrono::steady_clock::now() < deadline && !cancel.load()) std::this_thread::sleep_for(step);
  return std::chrono::steady_clock::now() < deadline;
}

TrainerChildOutcome run_trainer_child(process::ChildCommand command, std::string_view label,
                                      const TrainerChildRun& run) {
  const std::string name(label);
  trainer_child_env(command);
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto spawned = process::spawn_child(command);
  if (!spawned) return std::unexpected(name + " could not start: " + core::error_text(spawned.error()));
  process::ChildHandle child = std::move(*spawned);
  process::assign_to_job_object(child.id());
  run.pid_slot->set(child.id());

  PumpContext context{run.cancel, std::make_shared<OutputTail>(), run.job, run.parse_progress};
  ChildPumps pumps;
  try {
    // Each callback owns a copy of `context`, so the shared tail stays alive for a pump that is
    // still reading after this function has returned.
    auto on_line = [context](std::string_view line) { on_trainer_output_line(context, line); };
    pumps.start(child.take_stdout(), on_line);
    pumps.start(child.take_stderr(), on_line);
  } catch (const std::system_error& error) {
    // Without its readers the child would block on a full pipe: end it.
    process::kill_pid_tree(child.id());
    (void)child.wait();
    pumps.abandon();
    run.pid_slot->set(std::nullopt);
    return std::unexpected(name + " could not start: " + error.what());
  }

  auto cancelled = [&]() -> TrainerChildOutcome {
    process::kill_pid_tree(child.id());
    (void)child.wait();
    {
      auto slot = run.pid_slot->lock();
      // Emptied only while it still holds this child's pid, so a pid set by someone else in the
      // meantime is kept.
      if (*slot == child.id()) *slot = std::nullopt;
    }
    pumps.abandon();
    return std::unexpected(std::string(kTrainerCancelled));
  };

  // Catches a cancel raised while the child was being spawned, without waiting out the first poll
  // interval.
  if (run.cancel->load()) return cancelled();
  while (true) {
    auto polled = child.try_wait();
    if (!polled) {
      pumps.abandon();
      return std::unexpected(name + " wait failed: " + core::error_text(polled.error()));
    }
    if (*polled) {
      // A grandchild that keeps a pipe open would hold the readers for good:
      // past the bound, its group goes and its later lines are dropped.
      if (!pumps.wait_for(run.pump_wait)) {
        pumps.abandon();
        process::kill_process_group(child.id());
      }
      run.pid_slot->set(std::nullopt);
      const process::ExitStatus& status = **polled;
      // Exit 0 counts as success even if the cancel flag is up; the flag matters only for a failed
      // exit.
      if (status.success()) return {};
      // A cancel that killed the tree between two polls is still a cancel.
      if (run.cancel->load()) return std::unexpected(std::string(kTrainerCancelled));
      // The pumps were waited for above, so the tail normally holds the last lines the child
      // wrote.
      return std::unexpected(name + " failed (exit Some(" + std::to_string(status.code_or_signal()) + ")).\n" +
                             context.tail->joined());
    }
    std::this_thread::sleep_for(kPollInterval);
    if (run.cancel->load()) return cancelled();
  }
}

}  // namespace velto::training
