/*
 * Fills the command table from the program's modules and checks it before it is handed out. Some
 * modules take the application state itself, others a members struct built from it here. Those
 * structs can point into the state, so the state must outlive the table.
 */
#include "agent/commands.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "app/download_folders.h"
#include "app/image_members.h"
#include "app/media_members.h"
#include "app/remote_agent_tools.h"
#include "app/training_members.h"
#include "app/voice_members.h"
#include "backends/commands.h"
#include "backends/memory_release.h"
#include "comfy/commands.h"
#include "computer/commands.h"
#include "core/crash_hook.h"
#include "engine/commands.h"
#include "engine/memory_handoff.h"
#include "files/commands.h"
#include "image/commands.h"
#include "media/commands.h"
#include "process/commands.h"
#include "python/commands.h"
#include "remote/commands.h"
#include "training/commands.h"
#include "voice/commands.h"

namespace velto::app {

void register_all_commands(core::CommandTable& table, AppState& state, process::PtyState& ptys, const HostPieces& host) {
  register_commands(table, state, host);
  process::register_commands(table, ptys);
  engine::register_commands(table, state);
  backends::register_commands(table, state);
  files::register_commands(table, files_members(state));
  python::register_commands(table, state);
  comfy::register_commands(table, state);
  image::register_commands(table, image_members(state));
  media::register_commands(table, media_members(state));
  voice::register_commands(table, voice_members(state));
  agent::register_commands(table, state, host.search_endpoints, host.oauth_pending);
  computer::register_commands(table, state);
  remote::register_commands(table, state);
  // Takes no table: it works on the state, with the same search endpoints that the agent commands
  // receive above.
  install_remote_agent_tools(state, host.search_endpoints);
  training::register_commands(table, training_members(state));
}

core::CommandTable build_command_table(AppState& state, process::PtyState& ptys, const HostPieces& host) {
  core::CommandTable table;
  register_all_commands(table, state, ptys, host);
  // Runs after the last registration, so it sees the entries of all modules together. The return
  // type has no room for an error, so a failed check is reported as a broken invariant with the
  // check's own message.
  if (auto status = table.check_registrations(); !status) {
    core::broken_invariant("command table check", status.error().message, __FILE__, __LINE__);
  }
  return table;
}

}  // namespace velto::app
