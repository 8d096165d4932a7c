// Registers the commands of the web search, agent tools and credentials subsystem with the command table.
#pragma once

#include "agent/members.h"
#include "agent/search_endpoints.h"
#include "core/command_table.h"

namespace velto::agent {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built. `endpoints` are the
// outside search services web_search asks.
void register_commands(core::CommandTable& table, AgentMembers members, const SearchEndpoints& endpoints);

}  // namespace velto::agent
