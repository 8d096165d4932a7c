// Real child processes for the core tests: each leads its own process group
// (as every child of the program does), with the requested standard streams
// piped back to the test.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process/child_handle.h"

namespace velto::test {

struct SpawnPipes {
  bool in = false;
  bool out = false;
  bool err = false;
};

inline process::ChildHandle spawn_child(const std::vector<std::string>& argv,
                                        SpawnPipes pipes = {}) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipes.in) (void)::pipe2(in, O_CLOEXEC);
  if (pipes.out) (void)::pipe2(out, O_CLOEXEC);
  if (pipes.err) (void)::pipe2(err, O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (pipes.in) ::dup2(in[0], 0);
    if (pipes.out) ::dup2(out[1], 1);
    if (pipes.err) ::dup2(err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  process::ChildHandle child;
  child.pid = pid;
  if (pipes.in) { ::close(in[0]); child.stdin_fd = in[1]; }
  if (pipes.out) { ::close(out[1]); child.stdout_fd = out[0]; }
  if (pipes.err) { ::close(err[1]); child.stderr_fd = err[0]; }
  return child;
}

inline process::ChildHandle spawn_sleeper() { return spawn_child({"sleep", "60"}); }

// A process is gone when it no longer exists or is a zombie nobody reaped yet.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

// Waits (bounded) until `pid` is gone.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    ::waitpid(pid, nullptr, WNOHANG);
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return process_gone(pid);
}

// Kills and reaps a child a test left running.
inline void kill_leftover(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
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

}  // namespace velto::test
