// Registers the commands of the chat backends and local API subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "backends/members.h"

namespace velto::backends {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, BackendsMembers members);

}  // namespace velto::backends
