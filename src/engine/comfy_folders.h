// ComfyUI's model folders as this program knows them: the folder map a
// running ComfyUI reports (type -> ordered folders) and the lookups on it.
//
//   comfy_folder_lookup     the folders of one type (type trimmed and ASCII
//                           lower-cased); empty when the map lacks it.
//   comfy_folder_type_dirs  the one folder ComfyUI uses for a type: the
//                           type's folder whose last component equals the
//                           type ignoring ASCII case, else its first; none
//                           for a type holding "/" or "\".
//   comfy_user_folder_entries  the user's extra-model-path entries from
//                           ComfyUI's own configuration. Reading them is not
//                           built yet, so the list is empty.
// Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::comfy {

using ComfyFolderMap = std::map<std::string, std::vector<std::string>>;

struct ComfyUserFolder {
  std::string folder_type;
  std::string folder;
  bool is_default = false;
};

std::vector<std::string> comfy_folder_lookup(const ComfyFolderMap& map, std::string_view type);
std::optional<std::string> comfy_folder_type_dirs(const ComfyFolderMap& map, std::string_view type);
std::vector<ComfyUserFolder> comfy_user_folder_entries(const std::optional<std::string>& comfy_path);

// The entries' folders with their is_default flags, in first-seen order; a
// folder that names the same place as one already taken (after lexical
// normalisation, a trailing separator ignored) is dropped.
struct DedupedFolder {
  std::string folder;
  bool is_default = false;
};
std::vector<DedupedFolder> dedupe_folders(const std::vector<ComfyUserFolder>& entries);

}  // namespace velto::comfy
