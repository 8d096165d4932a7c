#include "files/chat_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "files/attachment_references.h"
#include "files/chat_attachments.h"
#include "files/file_write_tools.h"
#include "files/save_dialogs.h"
#include "platform/dialogs.h"
#include "platform/unique_fd.h"

namespace velto::files {
namespace {

constexpr size_t kExportBuffer = 8192;

platform::FileFilter json_filter() { return {"JSON", {"json"}}; }

std::unexpected<core::Error> write_failed(int error) {
  return core::fail(core::ErrorKind::kIo, "Write failed: " + core::error_text(core::os_error(error)));
}

std::unexpected<core::Error> unreadable(std::string text) {
  return core::fail(core::ErrorKind::kUnreadable, std::move(text));
}

}  // namespace

core::Result<std::string> convert_imported_chats(std::string_view text, const std::filesystem::path& attachments) {
  auto value = core::parse_json_bounded<nlohmann::ordered_json>(text);
  if (value.is_discarded()) return unreadable("That file is not valid JSON.");
  if (value.is_array()) {
    migrate_inline_chat_images(value, attachments);
  } else if (value.is_object() && value.contains("conversations") && value["conversations"].is_array()) {
    migrate_inline_chat_images(value["conversations"], attachments);
  } else if (value.is_object() && value.contains("messages") && value["messages"].is_array()) {
    nlohmann::ordered_json one = nlohmann::ordered_json::array();
    one.push_back(std::move(value));
    migrate_inline_chat_images(one, attachments);
    value = std::move(one[0]);
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Result<size_t> write_export_with_attachments(const std::filesystem::path& file, std::string_view content,
                                                   const std::filesystem::path& attachments) {
  const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
  platform::UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return write_failed(errno);
  const std::string name = file.filename().string();
  std::optional<mode_t> mode;
  struct stat facts {};
  if (::fstatat(dir.get(), name.c_str(), &facts, 0) == 0 && S_ISREG(facts.st_mode)) {
    mode = facts.st_mode & 07777;
  }
  size_t missing = 0;
  auto produce = [&](const PieceWriter& write) {
    std::string buffer;
    auto put = [&](std::string_view piece) {
      buffer.append(piece);
      if (buffer.size() < kExportBuffer) return true;
      const bool ok = write(buffer);
      buffer.clear();
      return ok;
    };
    size_t copied = 0;
    for (const DataReference& reference : find_data_references(content)) {
      if (!put(content.substr(copied, reference.offset - copied))) return false;
      auto stored = read_verified_attachment(attachments, reference.id);
      if (stored) {
        if (!put(*stored)) return false;
      } else {
        ++missing;
        if (!put(content.substr(reference.offset, kReferenceLength))) return false;
      }
      copied = reference.offset + kReferenceLength;
    }
    if (!put(content.substr(copied))) return false;
    return buffer.empty() || write(buffer);
  };
  if (auto ok = write_atomically_streamed(dir.get(), name, produce, mode); !ok) {
    return write_failed(ok.error().os_error);
  }
  return missing;
}

std::string image_extension(std::string_view mime_type) {
  if (mime_type == "image/jpeg" || mime_type == "image/jpg") return "jpg";
  if (mime_type == "image/gif") return "gif";
  if (mime_type == "image/bmp") return "bmp";
  if (mime_type == "image/webp") return "webp";
  if (mime_type == "image/avif") return "avif";
  return "png";
}

core::Result<nlohmann::json> import_chats_dialog() {
  const auto chosen = platform::dialogs()->pick_file(std::nullopt, {json_filter()});
  if (!chosen) return nlohmann::json(nullptr);
  auto attachments = chat_attachments_dir();
  auto text = core::read_whole_file(*chosen);
  if (!text || !core::is_valid_utf8(*text)) return unreadable("Could not read that file.");
  if (!attachments) return std::unexpected(attachments.error());
  auto converted = convert_imported_chats(*text, *attachments);
  if (!converted) return std::unexpected(std::move(converted).error());
  return nlohmann::json(std::move(*converted));
}

core::Result<nlohmann::json> export_chats_dialog(const std::string& content, const std::string& default_name) {
  const auto chosen = platform::dialogs()->save_file(std::nullopt, default_name, {json_filter()});
  if (!chosen) return nlohmann::json(nullptr);
  // Without a store folder no reference resolves; each is counted as missing.
  const std::filesystem::path attachments = chat_attachments_dir().value_or(std::filesystem::path());
  auto missing = write_export_with_attachments(*chosen, content, attachments);
  if (!missing) return std::unexpected(std::move(missing).error());
  return nlohmann::json{{"path", *chosen}, {"missing", *missing}};
}

core::Result<nlohmann::json> save_chat_attachment_dialog(const std::string& id, const std::string& default_name,
                                                         const std::string& mime_type) {
  auto attachments = chat_attachments_dir();
  if (!attachments) return std::unexpected(attachments.error());
  auto text = read_verified_attachment(*attachments, id);
  if (!text) return std::unexpected(text.error());
  auto bytes = decode_base64(*text);
  if (!bytes) return unreadable("Chat attachment is damaged. Please attach the original image again.");
  const platform::FileFilter filter{"Image", {image_extension(mime_type)}};
  const auto chosen = platform::dialogs()->save_file(std::nullopt, default_name, {filter});
  if (!chosen) return nlohmann::json(nullptr);
  TRY(write_chosen_file(*chosen, *bytes));
  return nlohmann::json(*chosen);
}

}  // namespace velto::files
