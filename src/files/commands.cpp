#include "files/commands.h"

#include "files/chat_attachment_commands.h"
#include "files/download_commands.h"
#include "files/file_tool_commands.h"

namespace velto::files {

using core::placeholder;

void register_commands(core::CommandTable& table, const FilesMembers& members) {
  register_chat_attachment_commands(table);
  register_download_commands(table, members);
  register_file_tool_commands(table);
  table.add(placeholder("character_photos"));
  table.add(placeholder("import_cloud_character"));
  table.add(placeholder("cancel_cloud_file"));
  table.add(placeholder("save_cloud_file_dialog"));
  table.add(placeholder("mlx_output_trash"));
  table.add(placeholder("trash_comfy_output"));
}

}  // namespace velto::files
