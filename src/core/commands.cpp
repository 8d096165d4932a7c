#include "core/commands.h"

#include "core/command_handler.h"
#include "core/log_commands.h"
#include "core/system_commands.h"
#include "core/system_commands_backup.h"
#include "desktop/command_bridge.h"

namespace velto::core {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  register_backup_and_exit_commands(table);
  table.add("log_file_path", sync_command(&log_file_path_command));
  table.add("log_reveal", sync_command(&log_reveal_command));
  table.add("log_write", sync_command(&log_write_command, named<std::string>("level"),
                                      optional_named<std::string>("target"),
                                      named<std::string>("message")));
  desktop::register_window_commands(table);
  register_system_commands(table);
}

}  // namespace velto::core
