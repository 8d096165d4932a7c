// Registers the commands of the voice subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "voice/voice_members.h"

namespace velto::voice {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, VoiceMembers members);

}  // namespace velto::voice
