#include "app/system_commands_backup.h"

#include "app/app_control.h"
#include "core/command_handler.h"
#include "core/errors.h"
#include "app/store_backups.h"

namespace velto::app {
using namespace velto::core;
namespace {

Result<nlohmann::json> text_or_null(Result<std::optional<std::string>> text) {
  std::optional<std::string> value = TRY(std::move(text));
  if (!value) return nlohmann::json(nullptr);
  return nlohmann::json(*value);
}

void exit_app_command(std::reference_wrapper<AppState> state) { exit_app(&state.get()); }
void restart_after_update_command(std::reference_wrapper<AppState> state) {
  restart_after_update(&state.get());
}
Status backup_stores_command(const std::string& data) { return backup_stores(data); }
Result<nlohmann::json> restore_stores_command() { return text_or_null(restore_stores()); }
Status backup_rag_chunks_command(const std::string& data) { return backup_rag_chunks(data); }
Result<nlohmann::json> restore_rag_chunks_command() { return text_or_null(restore_rag_chunks()); }

}  // namespace

void register_backup_and_exit_commands(CommandTable& table, AppState& state) {
  table.add("exit_app", sync_command(&exit_app_command, bound(std::ref(state))));
  table.add("restart_after_update", sync_command(&restart_after_update_command, bound(std::ref(state))));
  table.add("backup_stores", sync_command(&backup_stores_command, named<std::string>("data")));
  table.add("restore_stores", sync_command(&restore_stores_command));
  table.add("backup_rag_chunks", sync_command(&backup_rag_chunks_command, named<std::string>("data")));
  table.add("restore_rag_chunks", sync_command(&restore_rag_chunks_command));
}

}  // namespace velto::app
