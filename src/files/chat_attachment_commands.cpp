#include "files/chat_attachment_commands.h"

#include "core/command_handler.h"
#include "files/chat_attachments.h"

namespace velto::files {
namespace {

core::CommandAnswer write_chat_attachment(const std::string& id, const std::string& data) {
  auto folder = chat_attachments_dir();
  if (!folder) return std::unexpected(folder.error().message);
  if (auto stored = store_attachment(*folder, id, data); !stored) {
    return std::unexpected(stored.error().message);
  }
  return nlohmann::json(nullptr);
}

core::CommandAnswer read_chat_attachment(const std::string& id) {
  auto folder = chat_attachments_dir();
  if (!folder) return std::unexpected(folder.error().message);
  auto text = read_verified_attachment(*folder, id);
  if (!text) return std::unexpected(text.error().message);
  return nlohmann::json(std::move(*text));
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
