// The chat attachment store: each attachment's text (for images the Base64
// data) in a file of its own in the backup folder's "chat-attachments",
// named by the lower-case hex SHA-256 of the text. Chats refer to it as
// "kh-attachment:v1:<id>". A file is valid when its content's digest equals
// its name; attachments never change, so writing one again is a no-op and a
// damaged file is replaced by the next write.
//
// Writes go through a ".tmp…" file in the folder (flushed, then renamed), so
// no half-written attachment ever carries its final name. Reads never create
// the folder. The clean-up deletes files no store backup refers to, at most
// one start per 600 s, and never touches a file younger than an hour.
// All functions block; the commands run them on the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::files {

inline constexpr std::string_view kAttachmentPrefix = "kh-attachment:v1:";

// The backup folder joined with "chat-attachments" (not created here).
core::Result<std::filesystem::path> chat_attachments_dir();

// "Invalid attachment id" unless the id is 64 lower-case hex digits.
core::Result<std::filesystem::path> attachment_file_path(const std::filesystem::path& folder,
                                                         std::string_view id);
// The text, or "Chat attachment is missing. …" / "Chat attachment is damaged. …".
core::Result<std::string> read_verified_attachment(const std::filesystem::path& folder,
                                                   std::string_view id);
// Stores the text under its id; "Attachment checksum mismatch" when the id is
// not the text's digest; otherwise the cause's error text of a failed step.
core::Status store_attachment(const std::filesystem::path& folder, std::string_view id,
                              std::string_view text);

// Moves every inline image of a conversations list into the store and puts a
// reference in its place (the list is changed in place). Answers how many were
// moved; an image that cannot be stored stays inline (logged).
size_t migrate_inline_chat_images(nlohmann::ordered_json& conversations,
                                  const std::filesystem::path& folder);
size_t migrate_inline_chat_images(nlohmann::json& conversations,
                                  const std::filesystem::path& folder);

// Starts clean_chat_attachments on a thread of its own unless a clean-up was
// started less than 600 s ago; answers whether it started one.
bool schedule_attachment_cleanup(const std::filesystem::path& data_folder);
// The clean-up itself; answers how many files it removed.
size_t clean_chat_attachments(const std::filesystem::path& data_folder);

namespace testing {
// Forgets the time of the last clean-up start.
void reset_cleanup_schedule();
}  // namespace testing

}  // namespace velto::files
