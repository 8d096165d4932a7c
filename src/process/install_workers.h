// The two worker threads that serve an install slot.
//
// Progress sampler: measures bytes on disk while a run is going and reports
// them, with a speed over a sliding window, through set_install_progress. It
// ends when the run stops running or a newer run (a new generation) began.
//
// Stall watchdog: kills the current child's tree when neither the job's
// progress counter, the child id nor the child's activity value moved for the
// stall limit; nothing is done while the slot's cancel flag is set.
//
// Both take their time limits as parameters; the watchdog also takes its clock,
// so tests can drive it without real waits. Each runs on a thread of its own
// holding its own copy of the slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::core {

struct SamplerTiming {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds speed_window{20000};
};

// One sampler's state, stepped by its thread (and directly by tests).
class ProgressSampler {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the start sizes of `further` and the slot's current generation.
  ProgressSampler(InstallSlot slot, std::filesystem::path folder,
                  std::vector<std::filesystem::path> further, uint64_t expected_total,
                  SamplerTiming timing = {});

  // The run is still the one this sampler serves and still running.
  bool should_continue() const;
  // Measures, applies the child high-water mark, updates the speed window and
  // reports through set_install_progress. Answers the reported (bytes, speed).
  std::pair<uint64_t, uint64_t> sample(Clock::time_point now);
  void run();

 private:
  uint64_t measure() const;

  InstallSlot slot_;
  std::filesystem::path folder_;
  std::vector<std::pair<std::filesystem::path, uint64_t>> further_;
  uint64_t expected_total_;
  SamplerTiming timing_;
  uint64_t generation_;
  std::optional<uint32_t> watched_child_;
  uint64_t high_water_ = 0;
  std::deque<std::pair<Clock::time_point, uint64_t>> window_;
};

// Starts a ProgressSampler on a thread of its own. The caller joins or detaches.
std::thread spawn_progress_sampler(const InstallSlot& slot, std::filesystem::path folder,
                                   std::vector<std::filesystem::path> further,
                                   uint64_t expected_total, SamplerTiming timing = {});

struct StallWatchdog {
  InstallSlot slot;
  std::function<uint64_t()> progress;  // the job's progress counter
  // An activity value of the child (e.g. its CPU time), nothing when unknown.
  std::function<std::optional<uint64_t>(uint32_t)> probe;
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
  std::chrono::milliseconds stall_limit{std::chrono::minutes(10)};
  std::chrono::milliseconds check_interval{std::chrono::seconds(15)};
  uint64_t limit_minutes = 10;
  SharedFlag stop = make_shared_flag();
  SharedFlag stalled = make_shared_flag();
};

// The watchdog's body; returns when `stop` is set or after it stopped a stall.
void stall_watchdog(StallWatchdog watchdog);

}  // namespace velto::core
