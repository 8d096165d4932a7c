// The one speed limit all model downloads share.
//
// download_limit_bps (bytes per second, 0 = no limit) is read without a lock
// for every piece, so a new limit reaches running downloads at once. The
// pacing clock is the instant by which every byte released so far is due;
// each piece moves it on by n / limit seconds from the later of itself and
// now - 100 ms, so after an idle spell up to 100 ms' worth passes at once.
// Limit 0 empties the clock. The clock's lock is held only for that step; the
// caller sleeps the answered wait with no lock held.
//
// The monotonic clock is injectable for tests. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <expected>
#include <string>

#include "core/result.h"

namespace velto::files {

class DownloadLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit DownloadLimiter(Clock clock = {});

  void set_limit(uint64_t bytes_per_second) { limit_.store(bytes_per_second, std::memory_order_relaxed); }
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // The wait before the next piece of `bytes` may follow (zero for none).
  std::chrono::nanoseconds admit(uint64_t bytes);
  std::optional<std::chrono::steady_clock::time_point> due() const;
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  Clock clock_;
  std::atomic<uint64_t> limit_{0};
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

// The program's limiter (set_download_limit writes it, every download reads it).
DownloadLimiter& download_limiter();

// set_download_limit's conversion: MB/s (1 MB = 1,000,000 bytes) to bytes per
// second, half away from zero, saturating; a positive value is at least 1.
// Negative, infinite or NaN: "The download limit has to be 0 or a positive
// number of MB/s."
core::Result<uint64_t> download_limit_from_mb(double mb_per_second);

}  // namespace velto::files
