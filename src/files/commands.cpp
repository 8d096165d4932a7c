#include "files/commands.h"

#include "files/chat_attachment_commands.h"
#include "files/download_commands.h"

namespace velto::files {

using core::placeholder;

void register_commands(core::CommandTable& table, const FilesMembers& members) {
  register_chat_attachment_commands(table);
  register_download_commands(table, members);
  table.add(placeholder("character_photos"));
  table.add(placeholder("import_cloud_character"));
  table.add(placeholder("export_chats_dialog"));
  table.add(placeholder("import_chats_dialog"));
  table.add(placeholder("save_chat_attachment_dialog"));
  table.add(placeholder("cancel_cloud_file"));
  table.add(placeholder("save_cloud_file_dialog"));
  table.add(placeholder("fs_info"));
  table.add(placeholder("fs_list"));
  table.add(placeholder("fs_read_bytes"));
  table.add(placeholder("fs_whole_computer_forget"));
  table.add(placeholder("fs_write"));
  table.add(placeholder("fs_read"));
  table.add(placeholder("fs_search"));
  table.add(placeholder("fs_whole_computer"));
  table.add(placeholder("fs_write_bytes"));
  table.add(placeholder("save_binary_file_dialog"));
  table.add(placeholder("save_text_file_dialog"));
  table.add(placeholder("mlx_output_trash"));
  table.add(placeholder("trash_comfy_output"));
}

}  // namespace velto::files
