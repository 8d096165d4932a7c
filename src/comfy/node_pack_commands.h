// The node-pack commands: install_custom_node, list_custom_nodes and
// remove_custom_node (task commands, their work on the blocking pool) and
// custom_node_log (inside the call). None takes the ComfyUI job slot.
#pragma once

#include "comfy/members.h"
#include "core/command_table.h"

namespace velto::comfy {

void register_node_pack_commands(core::CommandTable& table, ComfyMembers members);

}  // namespace velto::comfy
