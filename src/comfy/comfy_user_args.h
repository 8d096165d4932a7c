// The launch arguments that come from ComfyUI's own folder settings (its
// extra model path files and the input and output folders its start scripts
// name). Reading those settings is not built yet, and Linux installs have no
// ".bat" start scripts, so the answer is empty for now. Never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velto::comfy {

std::vector<std::string> comfy_user_args(const std::filesystem::path& comfy_folder);

}  // namespace velto::comfy
