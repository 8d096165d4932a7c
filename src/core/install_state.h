// Status records of long jobs: InstallSlot (a startable, cancellable job with
// shared handles) and InstallStatus (the plainer record of the jobs that have
// no slot). This header holds the data; the operations on slots live beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace velto::core {

// What a slot's status command reports.
struct InstallProgress {
  std::string status = "idle";
  std::vector<std::string> logs;  // oldest first, newest 200 kept
  std::optional<std::string> error;
  uint64_t download_progress = 0;
  uint64_t download_total = 0;  // 0 when no total is known
  uint64_t download_speed = 0;  // bytes per second
};

inline InstallProgress idle_install_progress() { return InstallProgress{}; }

// A copy of a slot shares all five handles with the slot it was copied from.
struct InstallSlot {
  SharedGuarded<InstallProgress> status;
  SharedFlag cancel;
  SharedGuarded<std::optional<uint32_t>> child;
  SharedFlag child_watch;
  std::shared_ptr<std::atomic<uint64_t>> generation;
};

inline InstallSlot new_install_slot() {
  return InstallSlot{make_shared_guarded(idle_install_progress()), make_shared_flag(),
                     make_shared_guarded(std::optional<uint32_t>{}), make_shared_flag(),
                     std::make_shared<std::atomic<uint64_t>>(0)};
}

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

}  // namespace velto::core
