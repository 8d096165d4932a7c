// Hands the remote-access server the desktop services its agent-tool route
// reaches (workspaces, file tools, code runs, web search and fetch, system
// facts), which live in subsystems beside it.
#pragma once

#include "agent/search_endpoints.h"

namespace velto::app {

class AppState;

void install_remote_agent_tools(AppState& state, const agent::SearchEndpoints& endpoints);

}  // namespace velto::app
