#include "training/comfy_paths.h"

#include "comfy/comfy_locate.h"
#include "engine/comfy_user_paths.h"

namespace velto::training {

std::optional<std::filesystem::path> resolve_comfyui_path(const core::SharedGuarded<std::optional<std::string>>& kept) {
  {
    auto path = kept->lock();
    if (*path) return std::filesystem::path(**path);
  }
  return comfy::find_comfyui_path();
}

std::filesystem::path comfy_loras_dir(const std::filesystem::path& comfy_folder) {
  auto paths = comfy::read_comfy_user_paths(comfy_folder.string());
  if (auto preferred = comfy::preferred_user_folder(paths.entries, "loras")) return *preferred;
  return comfy_folder / "models" / "loras";
}

}  // namespace velto::training
