// Agent workspaces: the folder each chat's agent tools work in (its override,
// else its folder in the agent workspace), the confinement of tool paths to
// it, and the file tools and workspace commands built on that. The code
// runner and the remote relay call chat_workspace_dir,
// resolve_in_chat_workspace, file_read and file_write directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"

namespace velto::agent {

namespace fs = std::filesystem;

// Chat id (trimmed) → folder (trimmed text); in memory only.
using WorkspaceOverrides = core::SharedGuarded<std::unordered_map<std::string, std::string>>;

// The largest file file_read reads (the preview limit of the file tools).
inline constexpr uint64_t kFileReadLimit = 16777216;

// The override stored under the id byte for byte, else the agent workspace
// joined with safe_folder_name(id), or with "default". Creates nothing.
fs::path chat_workspace_dir(const WorkspaceOverrides& overrides, const std::optional<std::string>& chat_id);

// Drops everything before the last "<letter>:/" or "<letter>:\" that does not
// start the text (a path pasted with something in front of a drive).
std::string repair_drive_prefix(std::string_view path);

// The normalised full path that a tool path names inside the chat's
// workspace, or the escape refusal.
core::Result<fs::path> resolve_in_chat_workspace(const WorkspaceOverrides& overrides, std::string_view path,
                                                 const std::optional<std::string>& chat_id);

// The real sub-folders of the agent workspace, sorted by bytes; none when it
// is missing.
std::vector<std::string> list_agent_workspaces();

std::optional<std::string> get_chat_workspace_override(const WorkspaceOverrides& overrides,
                                                       std::string_view chat_id);
// Stores (after check_workspace_override, creating the folder) or, for a
// null or blank path, removes the chat's override.
core::Status set_chat_workspace_override(const WorkspaceOverrides& overrides, std::string_view chat_id,
                                         const std::optional<std::string>& path);
core::Status validate_workspace_folder(const std::string& path);

// "512 B", "2.9 KB", "2.0 MB", "1.5 GB".
std::string size_text(uint64_t bytes);

// file_write and file_read check the path by name, then open it beneath the
// workspace through files/guarded_open (the folder by descriptor, the file
// replaced with renameat in it), so a name swapped for a link in between
// never leads out.

// {"status": "saved" | "unchanged", "path"}: an atomic write in the old
// file's text style (judged by its head); equal bytes write nothing.
core::Result<nlohmann::json> file_write(const WorkspaceOverrides& overrides, std::string_view path,
                                        std::string_view content, const std::optional<std::string>& chat_id);
// {"content"}: the file's UTF-8 text, or a note naming the size of anything
// that is not text.
core::Result<nlohmann::json> file_read(const WorkspaceOverrides& overrides, std::string_view path,
                                       const std::optional<std::string>& chat_id);

}  // namespace velto::agent
