#include "desktop/interface_ready.h"

#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/proc_stat.h"

namespace velto::desktop {

std::optional<long> ms_since_exec() {
  auto stat = platform::read_proc_stat(getpid());
  timespec now{};
  if (!stat || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  const long long started_ms = static_cast<long long>(stat->start_ticks) * 1000 / ticks;
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  return static_cast<long>(now_ms - started_ms);
}

void note_interface_ready() {
  static std::atomic<bool> noted{false};
  if (noted.exchange(true)) return;
  if (auto elapsed = ms_since_exec()) {
    spdlog::info("Interface ready in {} ms", *elapsed);
  } else {
    spdlog::info("Interface ready");
  }
}

}  // namespace velto::desktop
