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

#include "files/chat_paths.h"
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
// How much of the old file decides the style of the text that replaces it.
inline constexpr size_t kTextStyleHead = 65536;

// `text` in the style of the file it replaces, judged by `old_head` (the
// first kTextStyleHead bytes of the old file): CRLF line ends when the head
// has any, LF otherwise; the old UTF-8 byte-order mark kept, never doubled.
// A new file (no old content) gets the text unchanged.
std::string preserve_text_style(const std::optional<std::string>& old_head, std::string_view text);

// What writing text over a vetted target did: nothing (the file already held
// those bytes) or saved; the file's size.
struct TextWrite {
  bool unchanged = false;
  uint64_t bytes = 0;
};
// Writes `content`, in the style of the regular file it replaces and with its
// permission bits, to the vetted target, named `name` in its parent folder.
// The folder is opened (and made) beneath the working folder through
// open_chat_parent and the file replaced there atomically; the old file is
// opened through open_chat_target and only its head is read. Errors are the
// user's texts ("Create dir: …", "Write error: …", the escape refusal).
std::expected<TextWrite, std::string> write_text_at_target(const ChatTarget& target, const std::string& name,
                                                          std::string_view content);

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
