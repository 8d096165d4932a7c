#include "python/run_with_timeout.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "process/spawn.h"
#include "process/tree_kill.h"

namespace velto::python {
namespace {

void read_all(platform::UniqueFd fd, std::string& into) {
  if (!fd.valid()) return;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    into.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::optional<TimedRun> run_with_timeout(const process::ChildCommand& prepared,
                                         std::chrono::milliseconds limit) {
  process::ChildCommand command = prepared;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return std::nullopt;
  TimedRun run;
  std::thread out_reader(read_all, child->take_stdout(), std::ref(run.stdout_bytes));
  std::thread err_reader(read_all, child->take_stderr(), std::ref(run.stderr_bytes));
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  for (;;) {
    auto status = child->try_wait();
    if (!status) break;
    if (*status) {
      run.exit_code = (*status)->code_or_signal();
      ok = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      process::kill_pid_tree(child->id());
      (void)child->kill();
      (void)child->wait();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ok) {
    // A status query that failed leaves a child that may still write: end it
    // so the readers see the end of their streams.
    process::kill_pid_tree(child->id());
    (void)child->kill();
  }
  out_reader.join();
  err_reader.join();
  if (!ok) return std::nullopt;
  return run;
}

}  // namespace velto::python
