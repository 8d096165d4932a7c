// Moving gallery entries to the Trash: ComfyUI's renders by file name and
// subfolder of ComfyUI's output folder, and the application's own images,
// videos and music by absolute path, which must lie directly in one of its
// three output folders. Anything that is not a media file there is refused
// with one fixed sentence per command. Blocking: run on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "files/cloud_folders.h"

namespace velto::files {

// png, jpg, jpeg, webp, mp4, mov, webm, wav (ASCII case ignored).
bool is_output_media_extension(const std::optional<std::string>& extension);
// The text after a file name's last "." unless that is its first byte.
std::optional<std::string> file_name_extension(std::string_view file_name);

core::Result<nlohmann::json> trash_comfy_output(const std::string& filename, const std::string& subfolder,
                                                const CloudFolders& folders);
core::Result<nlohmann::json> mlx_output_trash(const nlohmann::json& args);

}  // namespace velto::files
