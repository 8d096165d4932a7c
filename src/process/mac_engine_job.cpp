#include "process/mac_engine_job.h"

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::process {

void touch_job_output_time(JobClock& clock) {
  const auto now = clock.now();
  std::lock_guard hold(clock.mutex);
  clock.last_output = now;
}

bool touch_job_output_line(JobClock& clock, std::string_view raw_line) {
  if (core::trim(lossy_utf8(raw_line)).empty()) return false;
  touch_job_output_time(clock);
  return true;
}

bool job_silent_for(JobClock& clock, std::chrono::steady_clock::duration limit) {
  std::optional<std::chrono::steady_clock::time_point> last;
  {
    std::lock_guard hold(clock.mutex);
    last = clock.last_output;
  }
  return last && clock.now() - *last > limit;
}

}  // namespace velto::process
