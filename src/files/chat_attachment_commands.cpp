#include "files/chat_attachment_commands.h"

#include "core/command_handler.h"
#include "files/chat_attachments.h"

namespace velto::files {
namespace {

core::Status write_chat_attachment(const std::string& id, const std::string& data) {
  const auto folder = TRY(chat_attachments_dir());
  return store_attachment(folder, id, data);
}

core::Result<std::string> read_chat_attachment(const std::string& id) {
  const auto folder = TRY(chat_attachments_dir());
  return read_verified_attachment(folder, id);
}

}  // namespace

void register_chat_attachment_commands(core::CommandTable& table) {
  table.add("write_chat_attachment",
            core::sync_command(&write_chat_attachment, core::named<std::string>("id"),
                               core::named<std::string>("data")));
  table.add("read_chat_attachment",
            core::sync_command(&read_chat_attachment, core::named<std::string>("id")));
}

}  // namespace velto::files
