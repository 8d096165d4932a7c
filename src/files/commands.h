// Registers the commands of the downloads and user files subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "files/members.h"

namespace velto::files {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, const FilesMembers& members);

}  // namespace velto::files
