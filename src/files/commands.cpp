/*
 * Fills the one command table by calling each group's registration in turn; only the download and
 * cloud groups receive the shared members.
 */
#include "files/commands.h"

#include "files/chat_attachment_commands.h"
#include "files/cloud_commands.h"
#include "files/download_commands.h"
#include "files/file_tool_commands.h"

namespace velto::files {

void register_commands(core::CommandTable& table, const FilesMembers& members) {
  register_chat_attachment_commands(table);
  register_download_commands(table, members);
  register_file_tool_commands(table);
  register_cloud_commands(table, members.cloud);
}

}  // namespace velto::files
