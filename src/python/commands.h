// Registers the commands of the Python environments subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "python/members.h"

namespace velto::python {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, PythonMembers members);

}  // namespace velto::python
