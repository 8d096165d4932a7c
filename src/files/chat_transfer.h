// Moving chats in and out through native dialogs: import reads a chats file
// and moves its inline images into the attachment store; export writes the
// chats with every image reference replaced by the stored image; the
// attachment save writes one stored image in its format. The dialogs block
// the calling thread: call from the blocking pool only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::files {

// The chats file's text as compact JSON text, inline images moved into the
// store in `attachments` (a list of chats, an object with "conversations", or
// one chat with "messages"; any other value comes back unchanged).
// "That file is not valid JSON." when it does not parse.
core::Result<std::string> convert_imported_chats(std::string_view text, const std::filesystem::path& attachments);

// Writes `content` to `file` with its "data" references resolved from
// `attachments`, through a temporary file beside it (an old file stays as it
// was when the write fails). Answers the number of references left unresolved.
core::Result<size_t> write_export_with_attachments(const std::filesystem::path& file, std::string_view content,
                                                   const std::filesystem::path& attachments);

// The file extension of an image's MIME type ("png" for any other).
std::string image_extension(std::string_view mime_type);

core::Result<nlohmann::json> import_chats_dialog();
core::Result<nlohmann::json> export_chats_dialog(const std::string& content, const std::string& default_name);
core::Result<nlohmann::json> save_chat_attachment_dialog(const std::string& id, const std::string& default_name,
                                                         const std::string& mime_type);

}  // namespace velto::files
