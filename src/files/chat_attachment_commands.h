// The chat attachment commands: write_chat_attachment {"id", "data"} -> null
// and read_chat_attachment {"id"} -> the attachment text. Both run their file
// work on the blocking pool.
#pragma once

#include "core/command_table.h"

namespace velto::files {

void register_chat_attachment_commands(core::CommandTable& table);

}  // namespace velto::files
