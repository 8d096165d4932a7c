// RemoteRouterState: what every route handler and layer of the running
// remote server receives, copied per request. The texts were fixed at start;
// the records are shared with RemoteServices, so a desktop command's change
// reaches the next request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_registry.h"
#include "core/event_sink.h"
#include "core/guarded.h"
#include "remote/remote_services.h"

namespace velto::net {
class LoopbackHttpPool;
}

namespace velto::remote {

struct RemoteRouterState {
  std::shared_ptr<core::EventSink> app;  // the starting call's host
  std::string ollama_base;
  std::string backend_kind;
  std::string backend_base;
  std::string backend_key;
  std::string comfy_host;
  core::CancelToken memory_revocation;
  core::SharedGuarded<core::CancelToken> relay_revocation;
  core::SharedGuarded<std::string> session_key;
  core::SharedGuarded<PairingState> pairing;
  core::SharedGuarded<RemotePermissions> permissions;
  core::SharedGuarded<std::vector<RemoteDevice>> devices;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  core::SharedGuarded<std::string> model;
  core::SharedGuarded<std::string> system_prompt;
  core::SharedGuarded<std::string> page_title;
  uint16_t comfy_port = 0;
  // Besides the fields above: the server's own port and its sources, and
  // the state record itself (for the tunnel child, which lives under its lock).
  uint16_t port = 0;
  RemoteServices* app_state = nullptr;
  std::shared_ptr<const RemoteSources> sources;
  std::shared_ptr<const AgentToolServices> agent_tools;
  // Kept-alive connections to the desktop's model servers, shared by the
  // clients each relayed request builds, for the life of this server.
  std::shared_ptr<net::LoopbackHttpPool> upstream_connections;
};

}  // namespace velto::remote
