// Registers the commands of the web search, agent tools and credentials subsystem with the command table.
#pragma once

#include "agent/members.h"
#include "agent/oauth_pending.h"
#include "agent/search_endpoints.h"
#include "core/command_table.h"

namespace velto::agent {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built. `endpoints` are the
// outside search services web_search asks; `oauth_pending` the sign-ins
// waiting for their browser (null: a record of the registration's own).
void register_commands(core::CommandTable& table, AgentMembers members, const SearchEndpoints& endpoints,
                       OauthPending* oauth_pending = nullptr);

}  // namespace velto::agent
