// Small helpers for the process tests: waiting on a condition with a
// deadline, and asking whether a pid is gone (a zombie counts as gone).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_stat.h"
#include "platform/unique_fd.h"

namespace velto::test {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline bool pid_gone(uint32_t pid) {
  auto stat = platform::read_proc_stat(static_cast<pid_t>(pid));
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

inline bool all_gone(const std::vector<uint32_t>& pids) {
  for (uint32_t pid : pids) {
    if (!pid_gone(pid)) return false;
  }
  return true;
}

// Reads a descriptor to its end.
inline std::string read_all(int fd) {
  std::string out;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

}  // namespace velto::test
