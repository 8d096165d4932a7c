#include "remote/tunnel_stop.h"

#include <cstdio>

#include "process/tree_kill.h"
#include "remote/remote_services.h"

namespace velto::remote {

void kill_tunnel_process(process::ChildHandle child) {
  if (!child.has_child()) return;
  uint32_t pid = child.id();
  process::kill_child_tree(child);
  std::printf("[Tunnel] Stopped (PID %u)\n", pid);
  std::fflush(stdout);
}

RemoteServices::~RemoteServices() {
  std::optional<process::ChildHandle> tunnel;
  {
    std::lock_guard hold(mutex);
    tunnel.swap(tunnel_child);
  }
  if (tunnel) kill_tunnel_process(std::move(*tunnel));
}

}  // namespace velto::remote
