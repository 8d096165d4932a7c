/*
 * Answers, from a folder map the caller passes in, which folders ComfyUI has for a model type. The
 * single-folder lookup builds on the list lookup.
 */
#include "engine/comfy_folders.h"

#include <algorithm>

#include "core/text.h"

namespace velto::comfy {

std::vector<std::string> comfy_folder_lookup(const ComfyFolderMap& map, std::string_view type) {
  // Only the query is folded here, so a map key holding capitals is not found.
  auto found = map.find(core::to_lower_ascii(core::trim(type)));
  if (found == map.end()) return {};
  return found->second;
}

std::optional<std::string> comfy_folder_type_dirs(const ComfyFolderMap& map, std::string_view type) {
  if (type.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  auto folders = comfy_folder_lookup(map, type);
  if (folders.empty()) return std::nullopt;
  const std::string wanted = core::to_lower_ascii(core::trim(type));
  for (const auto& folder : folders) {
    std::string text = folder;
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    size_t slash = text.find_last_of("/\\");
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    // The folder is returned as the map wrote it, trailing separators included. For "loras", the
    // list "/m/extra", "/m/Loras/" gives "/m/Loras/".
    if (core::to_lower_ascii(last) == wanted) return folder;
  }
  return folders.front();
}

}  // namespace velto::comfy
