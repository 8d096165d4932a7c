// Whole-file writes that are never seen half-done: the bytes go to a
// temporary file in the same folder, are flushed to disk (fsync) and renamed
// over the target; the folder is synced so the rename survives a power cut.
// On failure the target is untouched and the error carries the errno.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace velto::core {

// Writes `bytes` to `temp_path`, fsyncs it and renames it over `target`.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const std::filesystem::path& temp_path);
// Same, with the temporary file "<target>.tmp".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// Same, with the temporary file created afresh with exactly `mode` before any
// byte is written (for secrets: 0600).
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Copies `source` as it is now into "<target>.tmp" (created afresh with
// `mode`, less the umask), fsyncs it and renames it over `target`. The
// temporary file is removed again when a step fails.
Status copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target,
                            mode_t mode = 0644);

// Reads a whole file. ErrorKind::kNotFound when it does not exist (or a
// folder on its path is a file).
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace velto::core
