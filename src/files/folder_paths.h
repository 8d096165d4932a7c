// Reads the answer of a running ComfyUI's "/internal/folder_paths": an object
// whose members are folder types with a folder or a list of folders. Only
// folders beginning with "/" are kept; a type left without one is dropped;
// types are ASCII lower-cased (a later equal one replaces an earlier one).
// Nothing for text that is not a JSON object or has no usable folder.
// Pure (standard library and nlohmann/json).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::files {

using FolderPaths = std::map<std::string, std::vector<std::string>>;

std::optional<FolderPaths> parse_folder_paths(std::string_view body);

}  // namespace velto::files
