// Registration of the system commands: machine facts, time, screenshot,
// install method, tool launchers, health report, usage ping and the runtime
// folder's status and choice. Bodies that block run on the blocking pool
// (their table mode is "task" and they are plain functions).
#pragma once

#include <nlohmann/json.hpp>

#include "core/command_table.h"

namespace velto::app {
class AppState;
}

namespace velto::app {

// `updater_settings`: the "updater" settings of the application configuration.
void register_system_commands(core::CommandTable& table, AppState& state, nlohmann::json updater_settings);

}  // namespace velto::app
