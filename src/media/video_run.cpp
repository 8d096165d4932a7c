/*
 * Follows a started video job to its outcome and answers the progress, cancel and status requests.
 * The waiter, the cancel and the stop meet at the guarded child slot: whichever takes the child
 * out under its lock settles the job. A waiter that comes later finds the slot empty or held by
 * another job and returns without touching the status. The stop leaves the status alone as well,
 * while the cancel writes it.
 */
#include "media/video_run.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/paths.h"
#include "media/engine_python.h"
#include "media/ltx2_engine.h"
#include "media/video_store.h"
#include "process/tree_kill.h"

namespace velto::media {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOutOfMemoryLookBack = 40;
constexpr auto kOutputGrace = std::chrono::seconds(2);
constexpr auto kOutputCheck = std::chrono::milliseconds(20);

void remove_quietly(const std::optional<fs::path>& path) {
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

bool out_of_memory_logged(const std::vector<std::string>& logs) {
  // With 100 lines the search starts at index 60, with 40 or fewer at 0, so the subtraction cannot
  // wrap below zero.
  const size_t from = logs.size() > kOutOfMemoryLookBack ? logs.size() - kOutOfMemoryLookBack : 0;
  return std::any_of(logs.begin() + static_cast<std::ptrdiff_t>(from), logs.end(), [](const std::string& line) {
    return line.find("Insufficient Memory") != std::string::npos || line.find("OutOfMemory") != std::string::npos;
  });
}

// The caller must hold the child's lock. The pid tells this child from another one in the slot,
// and the generation still catches a later job if the system has reused the pid.
bool is_ours(const std::optional<RunningVideo>& held, const core::InstallSlot& slot, const VideoJobWatch& job) {
  return held && held->child.id() == job.pid && slot.generation->load() == job.generation;
}

}  // namespace

// The lock is held through the kill and the removal, so the waiter cannot look at the slot
// halfway; its next check finds it empty.
bool stop_video_child(core::Guarded<std::optional<RunningVideo>>& video_child) {
  auto held = video_child.lock();
  if (!held->has_value()) return false;
  RunningVideo running = std::move(**held);
  held->reset();
  if (running.child.has_child()) process::kill_child_tree(running.child);
  remove_quietly(running.control_video);
  return true;
}

void watch_video_job(core::InstallSlot slot, VideoChildSlot video_child, VideoJobWatch job) {
  // Three outcomes in one value: an error means the wait failed, an empty optional means the child
  // still runs, a filled one carries the exit status.
  core::Result<std::optional<process::ExitStatus>> ended = std::optional<process::ExitStatus>{};
  for (;;) {
    std::this_thread::sleep_for(job.poll);
    auto held = video_child->lock();
    if (!is_ours(*held, slot, job)) return;  // cancelled or stopped: not ours to report
    ended = (*held)->child.try_wait();
    // A failed wait does not poll again: it falls through, empties the slot and is reported below.
    if (ended && !ended->has_value()) continue;
    held->reset();
    break;
  }

  // The slot is already empty and unlocked here, so video_progress can say "running": false before
  // the final status is written. Waiting lets the last lines reach the log that the out-of-memory
  // search reads; the time limit keeps a reader that never ends from holding up the outcome.
  const auto give_up = std::chrono::steady_clock::now() + kOutputGrace;
  while (job.outputs_done && job.outputs_done->load() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kOutputCheck);
  }
  remove_quietly(job.control_video);

  // Read after the output wait, so a flag raised during that wait still counts.
  const bool cancelled = slot.cancel->load();
  if (!ended) {
    core::finish_install(*slot.status, cancelled, "wait failed: " + core::error_text(ended.error()));
    return;
  }
  // The loop breaks only with an error, handled above, or with a filled optional, so both
  // dereferences are valid.
  const process::ExitStatus status = **ended;
  if (status.success()) {
    std::error_code ec;
    if (fs::exists(job.output, ec)) {
      core::mark_install_complete(*slot.status, "job " + job.job_id + " complete → " + job.output.string());
    } else {
      core::finish_install(*slot.status, cancelled, kVideoNoClipText);
    }
    return;
  }
  // Reached only after an unsuccessful exit: a run that ended well is not judged by memory
  // messages in its log.
  if (out_of_memory_logged(core::install_snapshot(*slot.status).logs)) {
    core::finish_install(*slot.status, cancelled, kVideoOutOfMemoryText);
    return;
  }
  core::finish_install(*slot.status, cancelled,
                       "The video engine stopped with exit code " + std::to_string(status.code_or_signal()) +
                           ". Its last lines are in the log above.");
}

nlohmann::json video_progress(const VideoChildSlot& video_child, const core::InstallSlot& slot) {
  const bool running = video_child->lock()->has_value();
  core::InstallProgress progress = core::install_snapshot(*slot.status);
  return {{"running", running},
          {"status", progress.status},
          {"logs", progress.logs},
          {"error", progress.error ? nlohmann::json(*progress.error) : nlohmann::json(nullptr)}};
}

// Keeps the lock until the status is written, so the waiter cannot report in between. Once the
// waiter has taken out an ended child, this answers "was_running": false and leaves the outcome to
// the waiter.
nlohmann::json video_cancel(const VideoChildSlot& video_child, const core::InstallSlot& slot) {
  auto held = video_child->lock();
  if (!held->has_value()) return {{"ok", true}, {"was_running", false}};
  RunningVideo running = std::move(**held);
  held->reset();
  if (running.child.has_child()) process::kill_child_tree(running.child);
  core::finish_install(*slot.status, false, "cancelled");
  remove_quietly(running.control_video);
  return {{"ok", true}};
}

nlohmann::json video_status(const platform::PlatformFacts& platform, const VideoChildSlot& video_child) {
  const auto python = video_engine_python();
  // Without an interpreter no version is looked up. An interpreter with no version found is still
  // listed as pythonBin, while mlxInstalled stays false.
  const auto version = python ? mlx_video_version(*python) : std::nullopt;
  nlohmann::json installed = nlohmann::json::array();
  for (const VideoModel& row : VIDEO_CATALOG) {
    if (video_model_installed(row)) installed.push_back(row.id);
  }
  const bool ltx2 = ltx2_engine_installed();
  const auto text_or_null = [](const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  return {{"available", platform.mac_engines},
          {"appleSilicon", platform.mac_engines},
          {"mlxInstalled", python.has_value() && version.has_value()},
          {"mlxVersion", text_or_null(version)},
          {"ltx2MlxInstalled", ltx2},
          {"ltx2MlxVersion", ltx2 ? nlohmann::json(kLtx2EngineVersion) : nlohmann::json(nullptr)},
          {"pythonBin", text_or_null(python)},
          {"modelsRoot", video_store_dir().string()},
          {"outputsRoot", core::videos_dir().string()},
          {"installedModels", installed},
          {"motionInstalled", ic_lora_installed()},
          {"running", video_child->lock()->has_value()}};
}

}  // namespace velto::media
