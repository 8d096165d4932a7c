// Finding a ComfyUI folder ("a folder that holds main.py") on this machine.
//
//   find_comfyui_path     COMFYUI_PATH, then config.json "comfyui_path" (each
//                         through resolve_comfy_folder), then the usual
//                         folders under HOME, APPDATA and LOCALAPPDATA, then
//                         a deep search of HOME (7 levels; prints the hit) and
//                         of Desktop, Documents and Downloads (5 levels)
//   resolve_comfy_folder  the ComfyUI folder a user-picked folder stands for:
//                         itself, its "ComfyUI" subfolder, or, for the
//                         desktop app's program folder ("ComfyUI.exe"), the
//                         app's working folder
//   locate_comfyui_in     the deep search: first folder named "comfyui" (any
//                         case) holding main.py, or a folder's "ComfyUI"
//                         subfolder holding it; symbolic links and the skip
//                         list are never entered
//   desktop_base_path     the "basePath" text of the desktop app's settings
//                         file (APPDATA/ComfyUI/config.json), when it has one
// Blocking; never fail.
#pragma once

#include <filesystem>
#include <optional>

namespace velto::comfy {

std::optional<std::filesystem::path> find_comfyui_path();
std::optional<std::filesystem::path> resolve_comfy_folder(const std::filesystem::path& folder);
std::optional<std::filesystem::path> nested_comfyui(const std::filesystem::path& folder);
std::optional<std::filesystem::path> locate_comfyui_in(const std::filesystem::path& folder, int depth);
std::optional<std::filesystem::path> desktop_base_path();

}  // namespace velto::comfy
