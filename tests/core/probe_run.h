// Runs velto_core_probe (tests/core/probe) as a real child with the test's
// environment plus overrides, and collects what it printed and how it ended.
#pragma once

#include <cerrno>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "process/spawn.h"

namespace velto::test {

struct ProbeRun {
  std::string out;
  std::string err;
  process::ExitStatus status;
};

inline ProbeRun run_probe(const std::vector<std::string>& steps,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          bool keep_stdout = true) {
  process::ChildCommand command(VELTO_CORE_PROBE);
  command.args = steps;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = keep_stdout ? process::Stdio::kPipe : process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kPipe;
  command.env = env;
  auto child = process::spawn_child(command);
  if (!child) return ProbeRun{"", "spawn failed: " + child.error().message, {}};
  ProbeRun run;
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = (fds[0].fd >= 0) + (fds[1].fd >= 0);
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  auto status = child->wait();
  if (status) run.status = *status;
  return run;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace velto::test
