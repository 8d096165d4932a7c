// Registers the commands of the web search, agent tools and credentials subsystem with the command table.
#pragma once

#include "core/command_table.h"

namespace velto::agent {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table);

}  // namespace velto::agent
