// Registers the commands of the music and video generation subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "media/media_members.h"

namespace velto::media {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, MediaMembers members);

}  // namespace velto::media
