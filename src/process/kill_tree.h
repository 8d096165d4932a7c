// kill_pid_tree: ends a process and everything it started.
//
// Every child the program spawns leads its own process group, so a SIGKILL to
// the group reaches the child and the descendants that stayed in it. When the
// process is a child of this program it is then reaped (bounded wait), so no
// zombie stays behind. Failures are not reported: the callers only need the
// tree gone. Safe to call from any thread; pid 0 does nothing.
#pragma once

#include <cstdint>

namespace velto::process {

void kill_pid_tree(uint32_t pid);

}  // namespace velto::process
