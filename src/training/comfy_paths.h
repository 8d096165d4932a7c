// Where the trainer and the character files meet ComfyUI.
//
//   resolve_comfyui_path  the ComfyUI folder the state keeps, else one found
//                         by find_comfyui_path (not stored); none otherwise
//   comfy_loras_dir       ComfyUI's own preferred "loras" folder when its
//                         folder settings name one, else <ComfyUI>/models/loras;
//                         never fails, creates nothing
// Blocking file work (the search may scan the home folder); no lock held
// while searching.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/guarded.h"

namespace velto::training {

std::optional<std::filesystem::path> resolve_comfyui_path(const core::SharedGuarded<std::optional<std::string>>& kept);
std::filesystem::path comfy_loras_dir(const std::filesystem::path& comfy_folder);

}  // namespace velto::training
