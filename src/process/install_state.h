// Status records of long jobs and the operations on them.
//
// InstallSlot: one startable, cancellable job (an MLX engine or model install,
// the music install, a video generation) as five shared handles: its status
// (InstallProgress behind a lock), a cancel flag, the current child's process
// id behind a lock, a child-watch flag and a generation counter. A copy of a
// slot shares all five handles with the slot it was copied from, so a worker
// thread keeps its own copy and never needs AppState.
//
// InstallStatus: the plainer lock-guarded record of the jobs without a slot;
// their owners fill it and name the reply keys themselves.
//
// Lock order inside a slot: `status`, then `child`; nothing takes them the
// other way round. `cancel`, `child_watch` and `generation` are atomics.
// Every function here is safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/guarded.h"

namespace velto::core {

// What a slot's status command reports.
struct InstallProgress {
  std::string status = "idle";
  std::vector<std::string> logs;  // oldest first
  std::optional<std::string> error;
  uint64_t download_progress = 0;
  uint64_t download_total = 0;  // 0 when no total is known
  uint64_t download_speed = 0;  // bytes per second
};

inline constexpr size_t kInstallLogLimit = 200;

inline InstallProgress idle_install_progress() { return InstallProgress{}; }

// {"status","logs","download_progress","download_total","download_speed","error"}
// in that order; "error" is null when there is none.
nlohmann::ordered_json install_progress_json(const InstallProgress& progress);

struct InstallSlot {
  SharedGuarded<InstallProgress> status;
  SharedFlag cancel;
  SharedGuarded<std::optional<uint32_t>> child;
  SharedFlag child_watch;
  std::shared_ptr<std::atomic<uint64_t>> generation;
};

InstallSlot new_install_slot();

// The status word is "installing"; no other word counts as running.
bool install_is_running(const InstallProgress& progress);
bool install_is_running(Guarded<InstallProgress>& status);

// Starts a run unconditionally: cancel cleared, child cleared, generation + 1,
// a fresh "installing" record.
void begin_install(const InstallSlot& slot);
// The same, unless a run is running (then false and nothing changes). The busy
// test and the start happen in one hold of the status lock.
bool try_begin_install(const InstallSlot& slot);
// When a run is running: raises `cancel` and kills the recorded child's tree
// (the id stays recorded) and answers true. The status word is left to the
// job's own thread. On an idle slot: false, and the cancel flag is untouched.
bool cancel_install(const InstallSlot& slot);

InstallProgress install_snapshot(Guarded<InstallProgress>& status);
// Records the job's current child (or none). A child recorded after a cancel
// is killed at once.
void set_install_child(const InstallSlot& slot, std::optional<uint32_t> pid);
std::optional<uint32_t> install_child(Guarded<std::optional<uint32_t>>& child);

// Bytes done are capped at a non-zero total.
void set_install_progress(Guarded<InstallProgress>& status, uint64_t done, uint64_t total,
                          uint64_t speed);
// Traces "[install] " + line and appends it; the newest 200 lines are kept.
void install_log(Guarded<InstallProgress>& status, std::string_view line);
// Cancelled: "idle", error cleared, "Cancelled." appended. Otherwise: "error",
// error = message, "ERROR: " + message appended. Neither trims the logs.
void finish_install(Guarded<InstallProgress>& status, bool cancelled, std::string_view message);
// "complete" with a final line (no trimming, no trace).
void mark_install_complete(Guarded<InstallProgress>& status, std::string_view line);

struct InstallStatus {
  std::string status = "idle";
  std::string phase;
  std::vector<std::string> logs;
  std::string notice;
  std::string notice_kind;
  uint64_t download_progress = 0;
  uint64_t download_total = 0;
  double download_speed = 0;
};

inline InstallStatus default_install_status() { return InstallStatus{}; }

// Sets the status word and appends the line (no trimming, no trace).
void set_install_phase(Guarded<InstallStatus>& status, std::string_view word,
                       std::string_view line);
// A sink that calls set_install_phase with "installing" for every line.
std::function<void(std::string_view)> install_phase_sink(SharedGuarded<InstallStatus> status);

}  // namespace velto::core
