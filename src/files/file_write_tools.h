// Writing a chat's files: atomic text writes that keep the old file's line
// ends, byte-order mark and permission bits, and uploads assembled chunk by
// chunk in a hidden partial file beside the target.
//
// Temporary and partial files are created with O_EXCL|O_NOFOLLOW in a
// descriptor of the target's folder, so a link planted at their names is
// never followed; data is flushed before the rename, and a failed write
// leaves the old file as it was and no temporary file behind. An upload's
// final rename never replaces a file (RENAME_NOREPLACE).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_read_tools.h"

namespace velto::files {

inline constexpr uint64_t kUploadLimit = 268435456;

// Why an atomic write failed: the errno, and whether it was the final rename.
struct AtomicWriteFailure {
  int os_error = 0;
  bool at_rename = false;
};
// Hands `produce` a writer of pieces and writes what it produced atomically
// to `name` in the folder `dir`. `produce` answers false (errno set) when a
// piece could not be written, or may fail on its own with errno set.
using PieceWriter = std::function<bool(std::string_view)>;
std::expected<void, AtomicWriteFailure> write_atomically_streamed(
    int dir, const std::string& name, const std::function<bool(const PieceWriter&)>& produce,
    std::optional<mode_t> mode);

// Writes `data` atomically to `name` in the folder `dir` through
// ".{name}.tmp{pid}-{counter}". `mode` gives the new file's permission bits
// (nothing: the default, less the umask). Errors: "Write error: …",
// "Write error (rename): …".
std::expected<void, std::string> write_file_atomic_at(int dir, const std::string& name,
                                                      std::string_view data,
                                                      std::optional<mode_t> mode);
// The same for a path; keeps the replaced file's permission bits.
// "No parent directory" for a path without a folder.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view data);

// `text` in the style of the file it replaces: CRLF line ends when the old
// file had any, LF otherwise; the old UTF-8 byte-order mark kept, never
// doubled. A new file (no old content) gets the text unchanged.
std::string preserve_text_style(const std::optional<std::string>& old, std::string_view text);

// ".{name}.kh-part" beside the target; "No parent directory" / "No file name".
std::expected<std::filesystem::path, std::string> upload_partial_path(const std::filesystem::path& target);

// {"status": "saved"|"unchanged", "path", "bytes"}.
ToolAnswer fs_write(const std::string& path, const std::string& content,
                    const std::optional<std::string>& chat_id,
                    const std::optional<std::string>& working_directory);

// One chunk of an upload: {"status": "partial", "bytes"} or
// {"status": "saved", "path", "bytes"} after the last one.
ToolAnswer fs_write_bytes(const std::string& path, const std::string& base64, uint64_t offset, bool last,
                          const std::optional<std::string>& chat_id,
                          const std::optional<std::string>& working_directory);

}  // namespace velto::files
