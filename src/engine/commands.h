// Registers the commands of the local inference engine and model files subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "engine/members.h"

namespace velto::engine {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, EngineMembers members);

}  // namespace velto::engine
