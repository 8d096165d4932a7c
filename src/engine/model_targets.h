// Where model files of a ComfyUI folder type live, and the guards on the
// names that reach those folders from the interface.
//
//   check_subfolder_is_safe  nothing for a safe relative folder, else
//                            "Invalid subfolder: absolute paths are not allowed"
//                            or "Invalid subfolder: path traversal is not allowed"
//   split_last_component     "a\b/c.gguf" -> ("a/b", "c.gguf")
//   safe_file_name           last component, "/", "\", ":" and NUL removed,
//                            trimmed; "download" when nothing usable is left
//   model_file_path          base / safe folder part / safe_file_name
//   comfy_model_targets      the ComfyUI folder (AppState) and the folder map a
//                            running local ComfyUI reports on
//                            /internal/folder_paths (1 s limit), reused for
//                            30 s; a failed fetch serves the last map.
//                            clear_comfy_targets_cache empties that one cache.
//   download_target_dir      the folder a download of a subfolder goes to
//   find_model_file          the first existing file of a type's folders
//   locate_model_file        where a model file lies, or where a download
//                            would put it; nothing for refused names
// Blocking (file system, one short HTTP request); the cache is the only
// shared state, behind its own lock, never held across the request.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/comfy_folders.h"
#include "engine/members.h"


namespace velto::files {

std::optional<std::string> check_subfolder_is_safe(std::string_view subfolder);
std::pair<std::string, std::string> split_last_component(std::string_view text);
std::string safe_file_name(std::string_view text);
std::optional<std::filesystem::path> model_file_path(const std::filesystem::path& base,
                                                     std::string_view name);

// Absolute as the folder map's texts are judged: "/...", "\\...", or "X:/" / "X:\".
bool absolute_path_from_text(std::string_view text);

struct ComfyTargets {
  std::optional<std::string> comfy_path;
  std::optional<comfy::ComfyFolderMap> folder_map;
};
ComfyTargets comfy_model_targets(engine::EngineMembers state);
std::optional<comfy::ComfyFolderMap> comfy_folder_map(engine::EngineMembers state);
void clear_comfy_targets_cache();
// Reads a /internal/folder_paths answer; nothing when no usable folder is in it.
std::optional<comfy::ComfyFolderMap> parse_folder_paths(std::string_view body);

// (configured host, models root) when ComfyUI is on another machine.
std::optional<std::pair<std::string, std::filesystem::path>> comfy_models_dir(engine::EngineMembers state);

core::Result<std::filesystem::path> join_subfolder_dir(const std::filesystem::path& base,
                                                       std::string_view subfolder);
core::Result<std::filesystem::path> comfy_subfolder_dir(
    const std::vector<comfy::ComfyUserFolder>& entries,
    const std::optional<comfy::ComfyFolderMap>& folder_map, const std::optional<std::string>& comfy_path,
    std::string_view subfolder);
core::Result<std::filesystem::path> download_target_dir(engine::EngineMembers state,
                                                        const std::optional<std::string>& comfy_path,
                                                        std::string_view subfolder);

std::optional<std::filesystem::path> find_model_file(
    const std::vector<comfy::ComfyUserFolder>& entries,
    const std::optional<comfy::ComfyFolderMap>& folder_map,
    const std::optional<std::string>& comfy_path, std::string_view folder_type,
    std::string_view file_name);

std::optional<std::filesystem::path> locate_model_file(engine::EngineMembers state,
                                                       std::string_view file_name,
                                                       const std::optional<std::string>& subfolder,
                                                       const std::optional<std::string>& dest_dir);

}  // namespace velto::files
