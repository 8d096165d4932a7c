// Harness for the job-group test: creates the job, starts a job child and a
// background task that each start two grandchildren, prints every pid it
// started and then waits to be killed from outside.
#include <unistd.h>

#include <cstdio>

#include "process/bg_task.h"
#include "process/job_group.h"
#include "process/process_table.h"
#include "process/spawn.h"

using namespace velto::process;

int main() {
  ChildCommand command("sh");
  command.arg("-c").arg("sleep 300 & sleep 300 & wait");
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::kNull;
  auto child = spawn_child(command);
  if (!child) return 1;
  assign_to_job_object(child->id());
  auto task = shell_task_start({{"command", "sleep 300 & sleep 300 & wait"}, {"shell", "sh"}});
  if (!task) return 1;
  std::vector<uint32_t> pids;
  for (int attempt = 0; attempt < 2000 && pids.size() < 6; ++attempt) {
    pids = descendant_pids(static_cast<uint32_t>(::getpid()), process_table_snapshot());
    if (pids.size() < 6) ::usleep(5000);
  }
  for (uint32_t pid : pids) std::printf("pid %u\n", pid);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
