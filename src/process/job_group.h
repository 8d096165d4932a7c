// The program's job: every long-lived child put into it ends, with every
// process it started, when the program ends, however it ends (a crash, a
// SIGKILL, a normal exit).
//
// On Linux the job is the job watchdog (platform/job_watchdog.h): each
// assigned child's process group is recorded with the watchdog, which kills
// those groups once the program is gone. The watchdog starts on the first
// assignment; when it cannot start there is no job and assignments do
// nothing. Children must lead their own process group (spawn_child makes
// them do so); a pid in the program's own group is never recorded.
//
// Thread safety: any thread, any time; the first assignment creates the job
// exactly once.
#pragma once

#include <cstdint>

namespace velto::process {

// Runs once (on the first assignment): starts the watchdog; answers whether
// the job exists.
bool create_app_job_object();

// Puts the process group of `pid` into the job. Id 0 does nothing (and does
// not create the job). Failures are silent.
void assign_to_job_object(uint32_t pid);

}  // namespace velto::process
