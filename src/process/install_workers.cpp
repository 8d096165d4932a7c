#include "process/install_workers.h"

#include <algorithm>
#include <limits>

#include "core/fs_utils.h"
#include "process/tree_kill.h"

namespace velto::core {

ProgressSampler::ProgressSampler(InstallSlot slot, std::filesystem::path folder,
                                 std::vector<std::filesystem::path> further,
                                 uint64_t expected_total, SamplerTiming timing)
    : slot_(std::move(slot)),
      folder_(std::move(folder)),
      expected_total_(expected_total),
      timing_(timing),
      generation_(slot_.generation->load()) {
  for (auto& path : further) {
    uint64_t start = dir_size(path);
    further_.emplace_back(std::move(path), start);
  }
}

bool ProgressSampler::should_continue() const {
  return install_is_running(*slot_.status) && slot_.generation->load() == generation_;
}

uint64_t ProgressSampler::measure() const {
  uint64_t bytes = dir_size(folder_);
  for (const auto& [path, start] : further_) {
    uint64_t now = dir_size(path);
    if (now > start) bytes += now - start;
  }
  return bytes;
}

std::pair<uint64_t, uint64_t> ProgressSampler::sample(Clock::time_point now) {
  uint64_t bytes = measure();

  // While the job watches its child, the count never falls within one child
  // (a child that moves files between the measured folders would otherwise
  // make the bar jump back).
  auto child = install_child(*slot_.child);
  if (slot_.child_watch->load() && child) {
    if (watched_child_ != child) {
      high_water_ = bytes;
    } else {
      bytes = std::max(bytes, high_water_);
      high_water_ = bytes;
    }
    watched_child_ = child;
  } else {
    watched_child_.reset();
  }

  window_.emplace_back(now, bytes);
  while (!window_.empty() && now - window_.front().first > timing_.speed_window) {
    window_.pop_front();
  }
  uint64_t speed = 0;
  const auto& [oldest_at, oldest_bytes] = window_.front();
  double seconds = std::chrono::duration<double>(now - oldest_at).count();
  if (bytes > oldest_bytes && seconds > 0) {
    double rate = static_cast<double>(bytes - oldest_bytes) / seconds;
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint64_t>::max());
    speed = rate >= kMax ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(rate);
  }
  set_install_progress(*slot_.status, bytes, expected_total_, speed);
  return {bytes, speed};
}

void ProgressSampler::run() {
  while (should_continue()) {
    sample(Clock::now());
    std::this_thread::sleep_for(timing_.interval);
  }
}

std::thread spawn_progress_sampler(const InstallSlot& slot, std::filesystem::path folder,
                                   std::vector<std::filesystem::path> further,
                                   uint64_t expected_total, SamplerTiming timing) {
  ProgressSampler sampler(slot, std::move(folder), std::move(further), expected_total, timing);
  return std::thread([sampler = std::move(sampler)]() mutable { sampler.run(); });
}

namespace {

// Sleeps for `interval` in steps of at most 100 ms; false when `stop` was set.
bool sleep_unless_stopped(std::chrono::milliseconds interval, const SharedFlag& stop) {
  auto deadline = std::chrono::steady_clock::now() + interval;
  for (;;) {
    if (stop->load()) return false;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return !stop->load();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
}

}  // namespace

void stall_watchdog(StallWatchdog w) {
  std::optional<uint64_t> last_progress;
  std::optional<uint32_t> last_child;
  std::optional<uint64_t> last_probe;
  bool first = true;
  auto stall_started = w.clock();

  while (sleep_unless_stopped(w.check_interval, w.stop)) {
    uint64_t progress = w.progress ? w.progress() : 0;
    auto child = install_child(*w.slot.child);
    std::optional<uint64_t> probe;
    if (child && w.probe) probe = w.probe(*child);

    bool moved = first || progress != last_progress || child != last_child ||
                 !probe.has_value() || !last_probe.has_value() || probe != last_probe;
    if (moved) {
      first = false;
      last_progress = progress;
      last_child = child;
      last_probe = probe;
      stall_started = w.clock();
      continue;
    }
    if (w.clock() - stall_started < w.stall_limit) continue;
    if (w.slot.cancel->load()) continue;  // the job is already being cancelled

    w.stalled->store(true);
    install_log(*w.slot.status, "No data has arrived for " + std::to_string(w.limit_minutes) +
                                    " minutes. Stopping this attempt.");
    if (child) process::kill_pid_tree(*child);
    return;
  }
}

}  // namespace velto::core
