#include "files/download_limiter.h"

#include <cmath>
#include <limits>

namespace velto::files {

DownloadLimiter::DownloadLimiter(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::chrono::nanoseconds DownloadLimiter::admit(uint64_t bytes) {
  const uint64_t limit = this->limit();
  std::lock_guard hold(mutex_);
  if (limit == 0) {
    due_.reset();
    return std::chrono::nanoseconds(0);
  }
  const auto now = clock_();
  const auto floor = now - std::chrono::milliseconds(100);
  auto start = due_ ? std::max(*due_, floor) : now;
  auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limit)));
  due_ = start + step;
  return *due_ > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(*due_ - now)
                     : std::chrono::nanoseconds(0);
}

std::optional<std::chrono::steady_clock::time_point> DownloadLimiter::due() const {
  std::lock_guard hold(mutex_);
  return due_;
}

DownloadLimiter& download_limiter() {
  static DownloadLimiter limiter;
  return limiter;
}

core::Result<uint64_t> download_limit_from_mb(double mb_per_second) {
  if (!std::isfinite(mb_per_second) || mb_per_second < 0) {
    return core::fail(core::ErrorKind::kInvalidArgument, "The download limit has to be 0 or a positive number of MB/s.");
  }
  const double bytes = std::round(mb_per_second * 1'000'000.0);
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  if (mb_per_second > 0 && bytes < 1) return 1;
  return static_cast<uint64_t>(bytes);
}

}  // namespace velto::files
