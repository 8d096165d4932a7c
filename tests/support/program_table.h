// The program's whole command table over one application state, registered
// as main registers it (the window commands included, no updater settings).
// Header-only: the test programs link every subsystem.
#pragma once

#include "app/app_state.h"
#include "app/commands.h"
#include "core/command_table.h"
#include "desktop/command_bridge.h"
#include "process/pty_state.h"

namespace velto::test {

// Registers what main registers, without the start-up check (for tests that
// break a registration on purpose).
inline void register_program_commands(core::CommandTable& table, app::AppState& state, process::PtyState& ptys) {
  app::register_all_commands(table, state, ptys, app::HostPieces{&desktop::register_window_commands, {}, {}});
}

struct ProgramTable {
  explicit ProgramTable(app::AppState& state)
      : table(app::build_command_table(state, ptys, app::HostPieces{&desktop::register_window_commands, {}, {}})) {}

  process::PtyState ptys;
  core::CommandTable table;
};

}  // namespace velto::test
