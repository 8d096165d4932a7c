#include "process/job_group.h"

#include <unistd.h>

#include <mutex>

#include "platform/job_watchdog.h"
#include "platform/proc_stat.h"
#include "platform/sigpipe.h"

namespace velto::process {
namespace {

struct Job {
  std::once_flag once;
  platform::UniqueFd write_end;  // kept until the program ends, never closed by us
};

Job& job() {
  static Job* instance = new Job();  // never destroyed: the pipe must outlive every static
  return *instance;
}

}  // namespace

bool create_app_job_object() {
  Job& j = job();
  std::call_once(j.once, [&j] {
    platform::ignore_sigpipe_once();
    if (auto write_end = platform::start_job_watchdog()) j.write_end = std::move(*write_end);
  });
  return j.write_end.valid();
}

void assign_to_job_object(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return;
  if (!create_app_job_object()) return;
  pid_t group = ::getpgid(static_cast<pid_t>(pid));
  if (group <= 1 || group == ::getpgrp()) return;
  auto leader = platform::read_proc_stat(group);
  if (!leader) return;
  platform::JobRecord record;
  record.group = group;
  record.leader_start_ticks = leader->start_ticks;
  platform::send_job_record(job().write_end.get(), record);
}

}  // namespace velto::process
