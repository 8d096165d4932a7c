#include "process/install_state.h"

#include <spdlog/spdlog.h>

#include "process/tree_kill.h"

namespace velto::core {
namespace {

InstallProgress fresh_running_progress() {
  InstallProgress progress;
  progress.status = "installing";
  return progress;
}

// Requires the status lock: cancel cleared, child cleared, a new generation
// and a fresh "installing" record.
void start_run_locked(const InstallSlot& slot, InstallProgress& progress) {
  slot.cancel->store(false);
  slot.child->set(std::nullopt);
  slot.generation->fetch_add(1);
  progress = fresh_running_progress();
}

}  // namespace

nlohmann::ordered_json install_progress_json(const InstallProgress& progress) {
  nlohmann::ordered_json out;
  out["status"] = progress.status;
  out["logs"] = progress.logs;
  out["download_progress"] = progress.download_progress;
  out["download_total"] = progress.download_total;
  out["download_speed"] = progress.download_speed;
  out["error"] = progress.error ? nlohmann::ordered_json(*progress.error) : nullptr;
  return out;
}

InstallSlot new_install_slot() {
  return InstallSlot{make_shared_guarded(idle_install_progress()), make_shared_flag(),
                     make_shared_guarded(std::optional<uint32_t>{}), make_shared_flag(),
                     std::make_shared<std::atomic<uint64_t>>(0)};
}

bool install_is_running(const InstallProgress& progress) {
  return progress.status == "installing";
}

bool install_is_running(Guarded<InstallProgress>& status) {
  return install_is_running(*status.lock());
}

void begin_install(const InstallSlot& slot) {
  slot.cancel->store(false);
  slot.child->set(std::nullopt);
  auto progress = slot.status->lock();
  slot.generation->fetch_add(1);
  *progress = fresh_running_progress();
}

bool try_begin_install(const InstallSlot& slot) {
  auto progress = slot.status->lock();
  if (install_is_running(*progress)) return false;
  start_run_locked(slot, *progress);
  return true;
}

bool cancel_install(const InstallSlot& slot) {
  if (!install_is_running(*slot.status)) return false;
  slot.cancel->store(true);
  auto child = slot.child->lock();
  if (*child) process::kill_pid_tree(**child);
  return true;
}

InstallProgress install_snapshot(Guarded<InstallProgress>& status) { return status.snapshot(); }

void set_install_child(const InstallSlot& slot, std::optional<uint32_t> pid) {
  auto child = slot.child->lock();
  *child = pid;
  // Closes the window between a cancel and the start of the next child.
  if (pid && slot.cancel->load()) process::kill_pid_tree(*pid);
}

std::optional<uint32_t> install_child(Guarded<std::optional<uint32_t>>& child) {
  return child.snapshot();
}

void set_install_progress(Guarded<InstallProgress>& status, uint64_t done, uint64_t total,
                          uint64_t speed) {
  auto progress = status.lock();
  progress->download_progress = (total != 0 && done >= total) ? total : done;
  progress->download_total = total;
  progress->download_speed = speed;
}

void install_log(Guarded<InstallProgress>& status, std::string_view line) {
  spdlog::info("[install] {}", line);
  auto progress = status.lock();
  progress->logs.emplace_back(line);
  if (progress->logs.size() > kInstallLogLimit) {
    auto excess = static_cast<std::ptrdiff_t>(progress->logs.size() - kInstallLogLimit);
    progress->logs.erase(progress->logs.begin(), progress->logs.begin() + excess);
  }
}

void finish_install(Guarded<InstallProgress>& status, bool cancelled, std::string_view message) {
  if (cancelled) {
    spdlog::info("[install] cancelled ({})", message);
    auto progress = status.lock();
    progress->status = "idle";
    progress->error.reset();
    progress->logs.emplace_back("Cancelled.");
    return;
  }
  spdlog::error("[install] failed: {}", message);
  auto progress = status.lock();
  progress->status = "error";
  progress->error = std::string(message);
  progress->logs.push_back("ERROR: " + std::string(message));
}

void mark_install_complete(Guarded<InstallProgress>& status, std::string_view line) {
  auto progress = status.lock();
  progress->status = "complete";
  progress->logs.emplace_back(line);
}

void set_install_phase(Guarded<InstallStatus>& status, std::string_view word,
                       std::string_view line) {
  auto record = status.lock();
  record->status = std::string(word);
  record->logs.emplace_back(line);
}

std::function<void(std::string_view)> install_phase_sink(SharedGuarded<InstallStatus> status) {
  return [status = std::move(status)](std::string_view line) {
    set_install_phase(*status, "installing", line);
  };
}

}  // namespace velto::core
