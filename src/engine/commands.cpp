#include "engine/commands.h"

#include "engine/model_file_commands.h"

namespace velto::engine {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add("sync_custom_model_paths", sync_custom_model_paths_handler());
  table.add(placeholder("engine_key_for"));
  table.add(placeholder("bundled_embed_status"));
  table.add(placeholder("bundled_engine_status"));
  table.add("delete_bundled_model", delete_bundled_model_handler());
  table.add("import_local_model", import_local_model_handler());
  table.add(placeholder("kv_slot_action"));
  table.add("list_bundled_models", list_bundled_models_handler());
  table.add("list_importable_models", list_importable_models_handler());
  table.add("pick_gguf_file", pick_gguf_file_handler());
  table.add(placeholder("start_bundled_embed"));
  table.add(placeholder("start_bundled_engine"));
  table.add(placeholder("stop_bundled_embed"));
  table.add(placeholder("stop_bundled_engine"));
  table.add(placeholder("swap_bundled_model"));
  table.add("get_gpu_selection", get_gpu_selection_handler());
  table.add("set_gpu_selection", set_gpu_selection_handler());
  table.add("detect_gpus", detect_gpus_handler());
  table.add("sniff_model_files", sniff_model_files_handler());
  table.add("verify_model_files_cancel", verify_model_files_cancel_handler());
  table.add("verify_model_files_status", verify_model_files_status_handler());
  table.add("trash_model_file", trash_model_file_handler());
  table.add("verify_model_files", verify_model_files_handler());
}

}  // namespace velto::engine
