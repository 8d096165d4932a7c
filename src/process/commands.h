// Registers the commands of the process supervision subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "process/pty_state.h"

namespace velto::process {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, PtyState& ptys);

}  // namespace velto::process
