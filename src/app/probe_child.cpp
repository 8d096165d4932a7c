/*
 * Runs helper programs, either waiting for their output or leaving them on their own, and searches
 * PATH for them. Both ways of running build the child through to_child_command, so program,
 * arguments and environment carry over alike.
 */
#include "app/probe_child.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "process/child_run.h"
#include "process/spawn.h"

namespace velto::app {
using namespace velto::core;
namespace {

process::ChildCommand to_child_command(const ProbeCommand& probe) {
  process::ChildCommand command(probe.program);
  command.args = probe.args;
  command.env = probe.env;
  return command;
}

}  // namespace

std::optional<std::string> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string text(path);
  size_t start = 0;
  // For "/a::/b" the parts are "/a", an empty one and "/b"; the last part sets start to size + 1,
  // which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string dir = text.substr(start, end - start);
    start = end + 1;
    // An empty part of PATH traditionally means the current folder; it is skipped, so nothing is
    // found there.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    std::error_code ec;
    // access alone would also accept a folder, whose search permission counts as X_OK.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> run_probe_child(const ProbeCommand& command,
                                           std::chrono::milliseconds timeout) {
  return process::wait_child_with_timeout(to_child_command(command), timeout);
}

Result<int> start_detached_child(const ProbeCommand& probe) {
  process::ChildCommand command = to_child_command(probe);
  // On the null device the child cannot block on a full pipe that nobody reads, nor hold the
  // caller's streams open.
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kNull;
  auto child = TRY(process::spawn_child(command));
  // Dropping the handle hands the child to the background reaper.
  return static_cast<int>(child.pid());
}

}  // namespace velto::app
