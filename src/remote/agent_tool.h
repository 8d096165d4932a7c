// POST "/remote-api/agent-tool": one desktop tool per request for the
// phone's agent, each behind its permission switch (or none). Every answer
// the handler makes is 200 JSON: the tool's value, {"error": text}, or the
// permission refusal {"error", "permission", "needs_permission": true}.
//
// Working folders: the desktop's override for "__remote__" when it has one
// (every phone chat then shares it); otherwise each phone chat works in its
// own folder in the agent workspace, named from "remote-" + its id, and
// never inherits an override the desktop set for one of its own chats.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "remote/payload_rules.h"
#include "remote/request_context.h"

namespace velto::remote {

boost::asio::awaitable<net::Response> remote_agent_tool(RemoteRequest& request);

}  // namespace velto::remote
