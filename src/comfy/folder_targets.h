// The settings page's overview of the folders this program uses for ComfyUI:
// per model type the user's own folder (from ComfyUI's configuration files),
// else the folder a running ComfyUI reports, else "<ComfyUI>/models/<type>";
// then the input and output folders and what was read. {"shown": false}
// when ComfyUI lives on another host or no ComfyUI folder is set.
// Blocking (files, one short local HTTP request); thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "comfy/members.h"
#include "engine/comfy_folders.h"

namespace velto::comfy {

// The reply for a ComfyUI folder and the running ComfyUI's folder map.
nlohmann::ordered_json folder_targets_reply(const std::string& comfy_folder,
                                            const std::optional<ComfyFolderMap>& folder_map);
nlohmann::ordered_json comfy_folder_targets(ComfyMembers state);

}  // namespace velto::comfy
