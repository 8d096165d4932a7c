// Listing and searching a chat's folders: a direct listing, a recursive walk,
// glob patterns and regular-expression search. Walks go by descriptor from
// the opened base folder and never follow a link; with the whole-computer
// grant they also skip everything inside a closed folder (".ssh", keyrings …).
// Errors are the user's texts. All functions block on the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/chat_paths.h"
#include "files/file_read_tools.h"

namespace velto::files {

inline constexpr size_t kListLimit = 500;

// {"entries": [FileEntry…], "count"}.
ToolAnswer glob_files(const std::string& path, bool recursive, const std::optional<std::string>& pattern,
                      const std::optional<std::string>& chat_id,
                      const std::optional<std::string>& working_directory,
                      CallerOrigin origin = CallerOrigin::kLocal);

// {"results": [{"file", "matches": [{"line", "text"}]}], "count"}.
ToolAnswer grep_files(const std::string& path, const std::string& pattern,
                      const std::optional<uint32_t>& max_results,
                      const std::optional<std::string>& chat_id,
                      const std::optional<std::string>& working_directory,
                      CallerOrigin origin = CallerOrigin::kLocal);

}  // namespace velto::files
