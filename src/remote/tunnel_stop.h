// kill_tunnel_process: ends the quick-tunnel child taken out of
// RemoteServices: kills its whole tree, reaps it, prints
// "[Tunnel] Stopped (PID <pid>)" and releases the handle. Never fails.
// RemoteServices' destructor runs it for a tunnel child still recorded.
#pragma once

#include "process/child_handle.h"

namespace velto::remote {

void kill_tunnel_process(process::ChildHandle child);

}  // namespace velto::remote
