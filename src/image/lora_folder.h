// The folder of the user's LoRA files for the Mac engines, and the commands
// around it. LoRA names are paths relative to the folder with "/" between
// parts ("sub/x.safetensors").
//
//   resolve_lora       a name → the file's canonical path, guaranteed inside
//                      the canonical folder and a regular file; else the
//                      refusal or the "no longer in the LoRA folder" text.
//   list_loras         the folder and one level of subfolders; hidden entries,
//                      entries that cannot be made canonical and links that
//                      lead outside are left out; sorted by lower-cased name.
//   delete_lora        moves the resolved file to the Trash.
//   check_video_lora   the LoRAs of a video run as (canonical path, strength),
//                      or the first refusal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/lora_arg.h"

namespace velto::image {

inline constexpr std::string_view kLoraNotInFolderText =
    "This LoRA is not a .safetensors file in Velto AI's LoRA folder.";

std::filesystem::path mlx_loras_dir();

std::string lora_missing_text(std::string_view name);
core::Result<std::filesystem::path> resolve_lora(const std::filesystem::path& folder, std::string_view name);

// {"dir", "loras": [{"name", "sizeBytes", "keys", "alpha"}]}
core::Result<nlohmann::ordered_json> list_loras(const std::filesystem::path& folder);
// args: {"name"} → {"ok": true, "name"}
core::Result<nlohmann::ordered_json> delete_lora(const std::filesystem::path& folder, const nlohmann::json& args);
// Off macOS: creates the folder, then answers where LoRAs live on this system.
core::Result<nlohmann::ordered_json> open_loras_folder(const std::filesystem::path& folder);

core::Result<std::vector<std::pair<std::filesystem::path, double>>> check_video_lora(
    const std::vector<LoraArg>& loras, const std::filesystem::path& folder, bool ltx_engine,
    std::string_view model_label);

}  // namespace velto::image
