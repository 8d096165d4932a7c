#include "files/commands.h"

#include "files/chat_attachment_commands.h"
#include "files/file_tool_commands.h"

namespace velto::files {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  register_chat_attachment_commands(table);
  register_file_tool_commands(table);
  table.add(placeholder("character_photos"));
  table.add(placeholder("import_cloud_character"));
  table.add(placeholder("cancel_cloud_file"));
  table.add(placeholder("save_cloud_file_dialog"));
  table.add(placeholder("cancel_download"));
  table.add(placeholder("clear_download_entry"));
  table.add(placeholder("comfy_model_target"));
  table.add(placeholder("delete_orphan_download"));
  table.add(placeholder("detect_model_path"));
  table.add(placeholder("download_progress"));
  table.add(placeholder("pause_download"));
  table.add(placeholder("remove_image_part"));
  table.add(placeholder("set_download_limit"));
  table.add(placeholder("check_download_space"));
  table.add(placeholder("check_model_sizes"));
  table.add(placeholder("delete_comfy_model"));
  table.add(placeholder("download_model"));
  table.add(placeholder("download_model_to_path"));
  table.add(placeholder("find_orphan_downloads"));
  table.add(placeholder("lmstudio_model_dir"));
  table.add(placeholder("resume_download"));
  table.add(placeholder("mlx_output_trash"));
  table.add(placeholder("trash_comfy_output"));
}

}  // namespace velto::files
