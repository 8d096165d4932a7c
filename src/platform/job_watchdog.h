// The job watchdog: a detached helper process that kills recorded process
// groups once this program has ended, however it ended.
//
// start_job_watchdog double-forks a helper that is no descendant of ours. It
// reads fixed-size records (a group id and the leader's start time in clock
// ticks) from a pipe whose only write end we keep, close-on-exec. When that
// end closes, because we exited or were killed, the helper SIGKILLs every
// recorded group whose leader id is not now held by a different process, and
// exits. The helper only makes async-signal-safe calls, so it is safe to fork
// from a threaded program and needs no program file of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace velto::platform {

struct JobRecord {
  int32_t group = 0;
  uint32_t reserved = 0;
  uint64_t leader_start_ticks = 0;
};
static_assert(sizeof(JobRecord) == 16);

// Starts the helper; answers the write end of its pipe.
core::Result<UniqueFd> start_job_watchdog();

// Sends one record (one atomic pipe write). False when the write failed.
bool send_job_record(int write_end, const JobRecord& record);

}  // namespace velto::platform
