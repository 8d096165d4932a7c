// Real child processes for the core tests, started through the program's own
// spawn path (each child leads its own process group), with the requested
// standard streams piped back to the test as raw descriptors it closes itself.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_stat.h"
#include "process/child_handle.h"
#include "process/spawn.h"
#include "process/tree_kill.h"

namespace velto::test {

struct SpawnPipes {
  bool in = false;
  bool out = false;
  bool err = false;
};

struct TestChild {
  process::ChildHandle handle;
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;

  void wait() { (void)handle.wait(); }
};

inline TestChild spawn_child(const std::vector<std::string>& argv, SpawnPipes pipes = {}) {
  process::ChildCommand command(argv.at(0));
  for (size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
  command.stdin_mode = pipes.in ? process::Stdio::kPipe : process::Stdio::kNull;
  command.stdout_mode = pipes.out ? process::Stdio::kPipe : process::Stdio::kNull;
  command.stderr_mode = pipes.err ? process::Stdio::kPipe : process::Stdio::kNull;
  TestChild child;
  child.handle = process::spawn_child(command).value();
  child.pid = child.handle.pid();
  if (pipes.in) child.stdin_fd = child.handle.take_stdin().release();
  if (pipes.out) child.stdout_fd = child.handle.take_stdout().release();
  if (pipes.err) child.stderr_fd = child.handle.take_stderr().release();
  return child;
}

inline TestChild spawn_sleeper() { return spawn_child({"sleep", "60"}); }

// A process is gone when it no longer exists or is a zombie not reaped yet.
// The stat file can vanish between opening and reading it: that is gone too.
inline bool process_gone(pid_t pid) {
  auto stat = platform::read_proc_stat(pid);
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Polls `condition` until it holds or the limit passes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return eventually([pid] { return process_gone(pid); }, limit);
}

// Kills and reaps a child a test left running.
inline void kill_leftover(TestChild& child) {
  if (child.handle.has_child()) process::kill_child_tree(child.handle);
}

}  // namespace velto::test
