#include "engine/commands.h"

namespace velto::engine {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("sync_custom_model_paths"));
  table.add(placeholder("engine_key_for"));
  table.add(placeholder("bundled_embed_status"));
  table.add(placeholder("bundled_engine_status"));
  table.add(placeholder("delete_bundled_model"));
  table.add(placeholder("import_local_model"));
  table.add(placeholder("kv_slot_action"));
  table.add(placeholder("list_bundled_models"));
  table.add(placeholder("list_importable_models"));
  table.add(placeholder("pick_gguf_file"));
  table.add(placeholder("start_bundled_embed"));
  table.add(placeholder("start_bundled_engine"));
  table.add(placeholder("stop_bundled_embed"));
  table.add(placeholder("stop_bundled_engine"));
  table.add(placeholder("swap_bundled_model"));
  table.add(placeholder("get_gpu_selection"));
  table.add(placeholder("set_gpu_selection"));
  table.add(placeholder("detect_gpus"));
  table.add(placeholder("sniff_model_files"));
  table.add(placeholder("verify_model_files_cancel"));
  table.add(placeholder("verify_model_files_status"));
  table.add(placeholder("trash_model_file"));
  table.add(placeholder("verify_model_files"));
}

}  // namespace velto::engine
