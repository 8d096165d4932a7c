// Registers the commands of the child-process layer: the tree kill, one-shot
// shell runs, background tasks and terminals.
#pragma once

#include "core/command_table.h"
#include "process/pty_state.h"

namespace velto::process {

void register_child_process_commands(core::CommandTable& table, PtyState& ptys);

}  // namespace velto::process
