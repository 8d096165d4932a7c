// The store-backup and exit commands of the core, as registered in
// core/commands.cpp: exit_app, restart_after_update, backup_stores,
// restore_stores, backup_rag_chunks and restore_rag_chunks.
#pragma once

#include "core/command_table.h"

namespace velto::app {
class AppState;
}

namespace velto::app {

void register_backup_and_exit_commands(core::CommandTable& table, AppState& state);

}  // namespace velto::app
