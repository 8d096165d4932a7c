// Harness for the job-group test: creates the job, starts a job child and a
// background task that each start two grandchildren, prints every pid it
// started and then waits to be killed from outside.
//
// With "code-run <folder>" it runs an agent code snippet instead: the snippet
// starts a grandchild, writes both pids to "<folder>/pids", and sleeps.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "agent/code_execution.h"

#include "process/bg_task.h"
#include "process/job_group.h"
#include "process/process_table.h"
#include "process/spawn.h"

using namespace velto::process;

namespace {

int code_run(const std::string& folder) {
  std::thread([folder] {
    auto overrides = velto::core::make_shared_guarded(std::unordered_map<std::string, std::string>{});
    auto python = velto::core::make_shared_guarded(std::string("python3"));
    velto::agent::CodeRunArgs args{
        "import os, subprocess, time\n"
        "p = subprocess.Popen(['sleep', '300'])\n"
        "open('pids.tmp', 'w').write(f'{os.getpid()} {p.pid}')\n"
        "os.rename('pids.tmp', 'pids')\n"
        "time.sleep(300)\n",
        600000, std::nullopt, folder, std::nullopt};
    (void)velto::agent::execute_code_blocking(overrides, python, args);
  }).detach();
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::ifstream file(folder + "/pids");
    uint32_t snippet = 0, grandchild = 0;
    if (file >> snippet >> grandchild) {
      std::printf("pid %u\npid %u\nready\n", snippet, grandchild);
      std::fflush(stdout);
      for (;;) ::pause();
    }
    ::usleep(5000);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "code-run") return code_run(argv[2]);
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
