// ComfyUI's model folders as this program knows them: the folder map a
// running ComfyUI reports (type -> ordered folders) and the lookups on it.
//
//   comfy_folder_lookup     the folders of one type (type trimmed and ASCII
//                           lower-cased); empty when the map lacks it.
//   comfy_folder_type_dirs  the one folder ComfyUI uses for a type: the
//                           type's folder whose last component equals the
//                           type ignoring ASCII case, else its first; none
//                           for a type holding "/" or "\".
// The user's own folders (ComfyUI's configuration files) are read by
// engine/comfy_user_paths.h.
// Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::comfy {

using ComfyFolderMap = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> comfy_folder_lookup(const ComfyFolderMap& map, std::string_view type);
std::optional<std::string> comfy_folder_type_dirs(const ComfyFolderMap& map, std::string_view type);

}  // namespace velto::comfy
