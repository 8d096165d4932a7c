// Looking at a chat's files: a file as text, a file's bytes as Base64, and
// one path's facts. Every path goes through resolve_chat_target and every
// file is opened through open_chat_target. Errors are the user's texts.
// All functions block on the file system.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace velto::files {

// The preview limit of fs_read_bytes, and the read limit of fs_read.
inline constexpr uint64_t kPreviewLimit = 16777216;

using ToolAnswer = std::expected<nlohmann::json, std::string>;

// {"content", "encoding": "utf8"} or {"encoding": "binary", "bytes"}.
ToolAnswer fs_read(const std::string& path, const std::optional<std::string>& chat_id,
                   const std::optional<std::string>& working_directory);
// {"base64", "bytes"} for a regular file within the limit.
ToolAnswer fs_read_bytes(const std::string& path, const std::optional<uint64_t>& max_bytes,
                         const std::optional<std::string>& chat_id,
                         const std::optional<std::string>& working_directory);
// {"path", "size", "isDir", "isFile", "modified", "created", "readonly"}.
ToolAnswer fs_info(const std::string& path, const std::optional<std::string>& chat_id,
                   const std::optional<std::string>& working_directory);

// Whole seconds since 1970 of a file time; 0 before 1970.
uint64_t unix_seconds(const timespec& time);

// Reads everything from `fd` up to `limit` bytes (one more to tell it is
// longer); -1 with errno on a read error.
std::expected<std::string, int> read_descriptor(int fd, uint64_t limit);

}  // namespace velto::files
