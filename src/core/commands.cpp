#include "core/commands.h"

namespace velto::core {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("log_file_path"));
  table.add(placeholder("log_reveal"));
  table.add(placeholder("log_write"));
  table.add(placeholder("show_window"));
  table.add(placeholder("is_onboarding_done"));
  table.add(placeholder("onboarding_window_open"));
  table.add(placeholder("set_onboarding_done"));
  table.add(placeholder("exit_app"));
  table.add(placeholder("restart_after_update"));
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
  table.add(placeholder("backup_rag_chunks"));
  table.add(placeholder("backup_stores"));
  table.add(placeholder("restore_rag_chunks"));
  table.add(placeholder("restore_stores"));
  table.add(placeholder("android_studio_available"));
  table.add(placeholder("app_hub_check_installed"));
  table.add(placeholder("open_in_android_studio"));
  table.add(placeholder("system_health"));
  table.add(placeholder("funnel_ping"));
}

}  // namespace velto::core
