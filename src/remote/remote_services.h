// The remote-access and local-API block of AppState: the quick-tunnel child,
// the servers' records and the remote table. Idle at start-up; the port starts
// at 11435.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "process/child_handle.h"

namespace velto::remote {

struct LocalApiServer {
  bool running = false;
  uint16_t port = 0;
};

struct RemoteServices {
  RemoteServices() = default;
  // Stops a tunnel child that is still recorded (kill_tunnel_process).
  ~RemoteServices();
  RemoteServices(const RemoteServices&) = delete;
  RemoteServices& operator=(const RemoteServices&) = delete;

  std::mutex mutex;
  std::optional<process::ChildHandle> tunnel_child;
  bool server_running = false;
  uint16_t port = 11435;
  LocalApiServer local_api;
};

// A table of the remote-access subsystem (AppState::remote_table).
using RemoteTable = std::map<std::string, std::string>;

}  // namespace velto::remote
