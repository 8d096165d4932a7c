#include "core/commands.h"

#include "core/command_handler.h"
#include "core/log_commands.h"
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
  table.add(placeholder("runtime_folder_status"));
  table.add(placeholder("set_runtime_folder"));
  table.add(placeholder("move_runtime_folder"));
  table.add(placeholder("self_migrate_finish"));
  table.add(placeholder("self_migrate_stage"));
  table.add(placeholder("install_method"));
  table.add(placeholder("get_current_time"));
  table.add(placeholder("process_list"));
  table.add(placeholder("system_info"));
  table.add(placeholder("pick_folder"));
  table.add(placeholder("screenshot"));
  table.add(placeholder("android_studio_available"));
  table.add(placeholder("app_hub_check_installed"));
  table.add(placeholder("open_in_android_studio"));
  table.add(placeholder("system_health"));
  table.add(placeholder("funnel_ping"));
}

}  // namespace velto::core
