// Registration of the system commands: machine facts, time, screenshot,
// install method, tool launchers, health report, usage ping and the runtime
// folder's status and choice. Bodies that block run on the blocking pool
// (their table mode is "task" and they are plain functions).
#pragma once

#include "core/command_table.h"

namespace velto::core {

void register_system_commands(CommandTable& table);

}  // namespace velto::core
