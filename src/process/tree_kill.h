// Killing a child together with everything it started.
//
// All of these send SIGKILL (a forced kill), block the calling thread, never
// fail and may run on several threads at once, also for the same tree.
// Processes in state Z count as gone. The program's own pid, its own process
// group and pid 1 are never signalled.
#pragma once

#include <chrono>
#include <cstdint>

#include "process/child_handle.h"

namespace velto::process {

// SIGKILL to `pid`; with `tree`, also to its descendants in /proc and to the
// process group `pid` when the root leads one (that group still holds the
// orphans the root left behind, whom the kernel re-parented at once).
void taskkill_pid(uint32_t pid, bool tree);

struct TreeKillTiming {
  std::chrono::milliseconds sweep_for{1500};
  std::chrono::milliseconds between_sweeps{50};
};

// Kills the process and its whole tree, then sweeps for survivors (new
// children and orphans of the group) until none is left or the time is up.
void kill_pid_tree(uint32_t pid, TreeKillTiming timing = {});

// SIGKILL to the process group `group` when it still has living members
// (its leader may be gone already).
void kill_process_group(uint32_t group);

// kill_pid_tree on the child's pid, then SIGKILL to the child and a wait for
// it, so it is reaped on return.
void kill_child_tree(ChildHandle& child);

}  // namespace velto::process
