// Registers the file tool commands: whole-computer access, reading, listing,
// searching, writing, uploads, save dialogs and chat import and export.
#pragma once

#include "core/command_table.h"

namespace velto::files {

void register_file_tool_commands(core::CommandTable& table);

// fs_whole_computer's answer: asks the user (once per run, until forgotten)
// before granting; revoking never asks.
bool fs_whole_computer(const std::string& chat_id, bool on);

}  // namespace velto::files
