#include "process/kill_process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/logging.h"
#include "process/process_table.h"
#include "process/tree_kill.h"

namespace velto::process {

core::Result<nlohmann::json> kill_process_tree(uint32_t pid) {
  const auto self = static_cast<uint32_t>(::getpid());
  ProcessTable table = process_table_snapshot(SnapshotDetail::kWithoutCommandLines);
  std::vector<uint32_t> ours = descendant_pids(self, table);
  const std::string id = std::to_string(pid);
  if (pid == 0 || pid == self) {
    return core::fail(core::ErrorKind::kInvalidArgument, "refused: pid " + id + " is this app itself");
  }
  if (std::find(ours.begin(), ours.end(), pid) == ours.end()) {
    return core::fail(
        core::ErrorKind::kInvalidArgument,
        "refused: pid " + id +
        " is not a process this app started (it may have already exited, in which case its own "
        "children are init's now \xE2\x80\x94 kill the tree INSTEAD of the child, not after it)");
  }
  const size_t count = descendant_pids(pid, table).size() + 1;
  std::printf("[Process] killing tree of pid %u (%zu process(es))\n", pid, count);
  std::fflush(stdout);
  core::log::info("velto_ai::commands::process", "killing a spawned process tree",
             {{"pid", pid}, {"processes", count}});
  kill_pid_tree(pid);
  return nlohmann::json{{"killed", true}, {"pid", pid}, {"processes", count}};
}

}  // namespace velto::process
