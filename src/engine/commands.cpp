#include "engine/commands.h"

#include "engine/members.h"
#include "core/command_handler.h"
#include "engine/embed_server.h"
#include "engine/engine_key.h"
#include "engine/engine_start.h"
#include "engine/kv_slots.h"
#include "engine/model_file_commands.h"
#include "engine/server_stop.h"
#include "core/task_guard.h"

namespace velto::engine {
namespace {

using core::bound;
using core::named;
using core::optional_named;
using core::placeholder;
using core::sync_command;
using Reply = core::Result<nlohmann::json>;

// Commands whose body blocks: sync handlers, which the dispatcher runs on the
// blocking pool for task-mode commands.
core::SyncHandler start_engine_command(EngineMembers members) {
  return sync_command(
      [](const std::string& model_path, const std::optional<EngineTuning>& tuning,
         std::optional<uint16_t> port, EngineMembers state) {
        return start_bundled_engine(state, model_path, tuning, port);
      },
      named<std::string>("modelPath"), optional_named<EngineTuning>("tuning"),
      optional_named<uint16_t>("port"), bound(members));
}

core::SyncHandler swap_model_command(EngineMembers members) {
  return sync_command(
      [](const std::string& model_path, const std::optional<EngineTuning>& tuning, EngineMembers state) {
        return swap_bundled_model(state, model_path, tuning);
      },
      named<std::string>("modelPath"), optional_named<EngineTuning>("tuning"), bound(members));
}

core::SyncHandler start_embed_command(EngineMembers members) {
  return sync_command(
      [](const std::string& model_path, std::optional<uint16_t> port, EngineMembers state) {
        return start_bundled_embed(state, model_path, port);
      },
      named<std::string>("modelPath"), optional_named<uint16_t>("port"), bound(members));
}

template <nlohmann::json (*Body)(EngineMembers)>
core::SyncHandler no_argument_command(const char* failure_prefix, EngineMembers members) {
  return sync_command(
      [failure_prefix](EngineMembers state) -> Reply {
        return core::guarded_task(failure_prefix, [&] { return Reply(Body(state)); });
      },
      bound(members));
}

core::SyncHandler kv_slot_command(EngineMembers members) {
  return sync_command(
      [](uint16_t port, const std::string& action, EngineMembers state) {
        return kv_slot_action(state, port, action);
      },
      named<uint16_t>("port"), named<std::string>("action"), bound(members));
}

core::SyncHandler engine_key_command(EngineMembers members) {
  return sync_command(
      [](const std::string& url, EngineMembers state) { return engine_key_for(state, url); },
      named<std::string>("url"), bound(members));
}

}  // namespace

void register_commands(core::CommandTable& table, EngineMembers members) {
  table.add("sync_custom_model_paths", sync_custom_model_paths_handler());
  table.add("engine_key_for", engine_key_command(members));
  table.add("bundled_embed_status", no_argument_command<&bundled_embed_status>(
                                         "Embeddings status task failed to run: ", members));
  table.add("bundled_engine_status", no_argument_command<&bundled_engine_status>(
                                          "Engine status task failed to run: ", members));
  table.add("delete_bundled_model", delete_bundled_model_handler(members));
  table.add("import_local_model", import_local_model_handler());
  table.add("kv_slot_action", kv_slot_command(members));
  table.add("list_bundled_models", list_bundled_models_handler(members));
  table.add("list_importable_models", list_importable_models_handler());
  table.add("pick_gguf_file", pick_gguf_file_handler());
  table.add("start_bundled_embed", start_embed_command(members));
  table.add("start_bundled_engine", start_engine_command(members));
  table.add("stop_bundled_embed", no_argument_command<&stop_bundled_embed>(
                                       "Embeddings stop task failed to run: ", members));
  table.add("stop_bundled_engine", no_argument_command<&stop_bundled_engine>(
                                        "Engine stop task failed to run: ", members));
  table.add("swap_bundled_model", swap_model_command(members));
  table.add("get_gpu_selection", get_gpu_selection_handler(members));
  table.add("set_gpu_selection", set_gpu_selection_handler(members));
  table.add("detect_gpus", detect_gpus_handler());
  table.add("sniff_model_files", sniff_model_files_handler(members));
  table.add("verify_model_files_cancel", verify_model_files_cancel_handler());
  table.add("verify_model_files_status", verify_model_files_status_handler());
  table.add("trash_model_file", trash_model_file_handler(members));
  table.add("verify_model_files", verify_model_files_handler(members));
}

}  // namespace velto::engine
