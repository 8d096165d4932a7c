// Registers the commands of the image engines subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "image/image_members.h"

namespace velto::image {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, ImageMembers members);

}  // namespace velto::image
