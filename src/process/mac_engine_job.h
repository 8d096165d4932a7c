// MacEngineJob: the record of one long Mac engine job (music, training) whose
// child is ended when it has said nothing for ten minutes. The job's command
// thread, its output readers, its silence watchdog and the status readers all
// reach the one record the application holds per job.
//
//   run         the job's slot and child record (given with each job).
//   status      the job's status (given with each job), behind its own lock:
//               lock_job_state grants it. A thread that threw while holding
//               it released it, so the next caller gets whatever it holds.
//   last_output the job clock: the monotonic instant of the job's last sign
//               of life, behind a second lock; empty until the first job
//               begins, never emptied again.
//
// The jobs touch the clock when a job begins (right after its status was
// reset and released), right after its child started and its pid was
// recorded, and first thing for every output line that is not blank once
// decoded and trimmed (touch_job_output_line). The watchdog only reads it
// (job_silent_for). No operation holds both locks. Safe from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace velto::process {

using JobClockNow = std::chrono::steady_clock::time_point (*)();

struct JobClock {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_output;  // under mutex
  JobClockNow now = &std::chrono::steady_clock::now;  // tests inject their own
};

template <typename Status, typename Run>
struct MacEngineJob {
  Run run;
  std::mutex status_mutex;
  Status status{};  // under status_mutex
  JobClock clock;
};

template <typename Status>
class LockedJobState {
 public:
  LockedJobState(std::mutex& mutex, Status& status) : hold_(mutex), status_(&status) {}
  Status& operator*() { return *status_; }
  Status* operator->() { return status_; }

 private:
  std::unique_lock<std::mutex> hold_;
  Status* status_;
};

template <typename Status, typename Run>
LockedJobState<Status> lock_job_state(MacEngineJob<Status, Run>& job) {
  return LockedJobState<Status>(job.status_mutex, job.status);
}

// Stores the clock's current instant (read before the lock is taken).
void touch_job_output_time(JobClock& clock);
// The same for an output line, only when it is not blank once decoded and
// trimmed; answers whether it touched.
bool touch_job_output_line(JobClock& clock, std::string_view raw_line);
// The watchdog's test: the clock holds an instant and strictly more than
// `limit` has passed since it. An empty clock is never silent.
bool job_silent_for(JobClock& clock, std::chrono::steady_clock::duration limit);

template <typename Status, typename Run>
void touch_job_output_time(MacEngineJob<Status, Run>& job) {
  touch_job_output_time(job.clock);
}

// A job begins: its status is replaced by `fresh` and released, then the
// clock is touched, so the new job is never judged by the old one's silence.
template <typename Status, typename Run>
void begin_job(MacEngineJob<Status, Run>& job, Status fresh) {
  {
    auto status = lock_job_state(job);
    *status = std::move(fresh);
  }
  touch_job_output_time(job);
}

inline constexpr std::chrono::seconds kJobSilenceLimit{600};

}  // namespace velto::process
