// GET "/ws": the phone's WebSocket to the desktop's ComfyUI.
//
//   websocket_upgrade_refusal  the upgrade's own checks (four 400 texts, 426)
//   proxy_comfyui_ws           those checks, process_control, then 101 and a
//                              relay task; nothing (std::nullopt) once upgraded
//
// The relay opens "ws://<comfy_host>:<comfy_port>/ws" (no query) within 10 s
// and passes text, binary, ping and pong messages both ways as the same kind
// until either side closes or fails, or the start's memory revocation, the
// relay revocation (process_control taken away) or the end of the opening
// device's session is set. It then drops both connections without sending a
// close frame of its own. While one side has 4 MiB waiting to be written,
// the relay reads nothing more from the other.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "remote/request_context.h"

namespace velto::remote {

std::optional<std::pair<net::http::status, std::string>> websocket_upgrade_refusal(const net::Request& request);
boost::asio::awaitable<std::optional<net::Response>> proxy_comfyui_ws(RemoteRequest& request);
// The answer of "/ws" when it is not upgraded (a HEAD request).
net::Response websocket_not_upgraded(RemoteRequest& request);

}  // namespace velto::remote
