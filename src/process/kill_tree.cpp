#include "process/kill_tree.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

namespace velto::process {

void kill_pid_tree(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return;
  auto id = static_cast<pid_t>(pid);
  // The group first (the child and whatever it started), then the process
  // itself in case it left its group.
  ::kill(-id, SIGKILL);
  ::kill(id, SIGKILL);

  // Reap it when it is ours; a process that is not our child answers ECHILD.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    pid_t got = ::waitpid(id, nullptr, WNOHANG);
    if (got == id || (got < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velto::process
