// Registers the commands of the remote access subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "remote/members.h"

namespace velto::remote {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, RemoteMembers members);

}  // namespace velto::remote
