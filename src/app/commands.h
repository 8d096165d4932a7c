// The commands of the application floor (exit and restart, store backups,
// the log, machine facts, the runtime folder, self-migration), and the
// registration of every subsystem's commands into one table.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "agent/oauth_pending.h"
#include "agent/search_endpoints.h"
#include "core/command_table.h"

namespace velto::process {
struct PtyState;
}

namespace velto::app {

class AppState;

// What the host above this floor hands to the registration. Filled by main:
// the host's own window commands, and the "updater" settings of the
// application configuration (read by self-migration).
struct HostPieces {
  std::function<void(core::CommandTable&)> register_window_commands;
  nlohmann::json updater_settings;
  // The outside search services web_search asks (the browser host's test
  // builds may point them elsewhere).
  agent::SearchEndpoints search_endpoints;
  // The sign-ins waiting for their browser loopback (owned by main).
  agent::OauthPending* oauth_pending = nullptr;
};

// The application floor's own commands.
void register_commands(core::CommandTable& table, AppState& state, const HostPieces& host);

// Every subsystem's commands, each handed the state members it uses.
void register_all_commands(core::CommandTable& table, AppState& state, process::PtyState& ptys,
                           const HostPieces& host);

// The checked table: every name registered exactly once, or start-up stops.
core::CommandTable build_command_table(AppState& state, process::PtyState& ptys, const HostPieces& host);

}  // namespace velto::app
