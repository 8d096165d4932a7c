// Registers the commands of the ComfyUI management subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "comfy/members.h"

namespace velto::comfy {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, ComfyMembers members);

}  // namespace velto::comfy
