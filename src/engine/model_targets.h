// Where model files of a ComfyUI folder type live, and the guards on the
// names that reach those folders from the interface.
//
//   (the name guards are in files/model_names.h)
//   comfy_model_targets      the ComfyUI folder (AppState) and the folder map a
//                            running local ComfyUI reports on
//                            /internal/folder_paths (1 s limit), reused for
//                            30 s; a failed fetch serves the last map. The map
//                            is kept with the host, port and ComfyUI folder it
//                            came from and served only to the same three.
//                            clear_comfy_targets_cache empties that one cache.
//   download_target_dir      the folder a download of a subfolder goes to
//   find_model_file          the first existing file of a type's folders
//   locate_model_file        where a model file lies, or where a download
//                            would put it; nothing for refused names
// Blocking (file system, one short HTTP request); the cache is the only
// shared state, behind its own lock, never held across the request.
#pragma once

#include <chrono>
#include <functional>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "files/folder_paths.h"
#include "files/model_names.h"
#include "engine/comfy_folders.h"
#include "engine/comfy_user_paths.h"
#include "engine/members.h"


namespace velto::files {

struct ComfyTargets {
  std::optional<std::string> comfy_path;
  std::optional<comfy::ComfyFolderMap> folder_map;
};
ComfyTargets comfy_model_targets(engine::EngineMembers state);
std::optional<comfy::ComfyFolderMap> comfy_folder_map(engine::EngineMembers state);
void clear_comfy_targets_cache();

// (configured host, models root) when ComfyUI is on another machine.
std::optional<std::pair<std::string, std::filesystem::path>> comfy_models_dir(engine::EngineMembers state);

core::Result<std::filesystem::path> join_subfolder_dir(const std::filesystem::path& base,
                                                       std::string_view subfolder);
core::Result<std::filesystem::path> comfy_subfolder_dir(
    const std::vector<comfy::ExtraModelPathsEntry>& entries,
    const std::optional<comfy::ComfyFolderMap>& folder_map, const std::optional<std::string>& comfy_path,
    std::string_view subfolder);
core::Result<std::filesystem::path> download_target_dir(engine::EngineMembers state,
                                                        const std::optional<std::string>& comfy_path,
                                                        std::string_view subfolder);

std::optional<std::filesystem::path> find_model_file(
    const std::vector<comfy::ExtraModelPathsEntry>& entries,
    const std::optional<comfy::ComfyFolderMap>& folder_map,
    const std::optional<std::string>& comfy_path, std::string_view folder_type,
    std::string_view file_name);

// The ComfyUI folder the state knows, else the one the discovery finds (run
// without the setting's lock, stored only while the setting is still unset).
// The application connects the discovery (ComfyUI's own search) at start-up.
void set_comfyui_discovery(std::function<std::optional<std::string>()> discover);
std::optional<std::string> known_or_discovered_comfyui(engine::EngineMembers state);

// The folders this program downloads model files into: ComfyUI's models and
// custom_nodes folders and its extra folders (without repeats), the engine's
// models folder, then each absolute (beginning with "/") caller folder.
std::vector<std::filesystem::path> download_root_folders(engine::EngineMembers state,
                                                         const std::vector<std::string>& extra);

std::optional<std::filesystem::path> locate_model_file(engine::EngineMembers state,
                                                       std::string_view file_name,
                                                       const std::optional<std::string>& subfolder,
                                                       const std::optional<std::string>& dest_dir);

}  // namespace velto::files
