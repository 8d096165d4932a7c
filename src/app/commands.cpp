#include "app/commands.h"

#include "app/log_commands.h"
#include "app/model_folder_open.h"
#include "app/system_commands.h"
#include "app/system_commands_backup.h"
#include "core/command_handler.h"

namespace velto::app {

using core::named;
using core::optional_named;
using core::sync_command;

void register_commands(core::CommandTable& table, AppState& state, const HostPieces& host) {
  register_backup_and_exit_commands(table, state);
  table.add("log_file_path", sync_command(&log_file_path_command));
  table.add("log_reveal", sync_command(&log_reveal_command));
  register_model_folder_open(table, state);
  table.add("log_write", sync_command(&log_write_command, named<std::string>("level"),
                                      optional_named<std::string>("target"),
                                      named<std::string>("message")));
  if (host.register_window_commands) host.register_window_commands(table);
  register_system_commands(table, state, host.updater_settings);
}

}  // namespace velto::app
