// The quick tunnel's state as the commands see it.
//
//   reap_ended_tunnel  without blocking: a cloudflared that ended by itself
//                      is reaped and taken out, its URL cleared, and
//                      "[Tunnel] Stopped (PID n)" printed
//   stop_tunnel        ends the tunnel child (if any) and clears the URL
//   tunnel_status_reply  {"active", "url"}
#pragma once

#include <nlohmann/json.hpp>

#include "remote/remote_services.h"

namespace velto::remote {

void reap_ended_tunnel(RemoteServices& remote);
void stop_tunnel(RemoteServices& remote);
nlohmann::ordered_json tunnel_status_reply(RemoteServices& remote);

}  // namespace velto::remote
