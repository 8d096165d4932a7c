/*
 * Works out the folder ComfyUI uses for each model type and names where that answer came from:
 * comfy_folder_targets takes the path and folder map from the state, or answers hidden, and
 * folder_targets_reply builds the JSON from those two values.
 */
#include "comfy/folder_targets.h"

#include <filesystem>

#include "core/text.h"
#include "engine/comfy_user_paths.h"
#include "engine/model_targets.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShownTypes[] = {"checkpoints",   "diffusion_models", "loras",
                                       "vae",           "text_encoders",    "upscale_models"};

std::string text_of(const fs::path& path) { return path.string(); }

}  // namespace

nlohmann::ordered_json folder_targets_reply(const std::string& comfy_folder,
                                            const std::optional<ComfyFolderMap>& folder_map) {
  const ComfyUserPaths paths = comfy_model_folders(comfy_folder);
  const fs::path root(std::string(core::trim(comfy_folder)));
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const char* type : kShownTypes) {
    std::string dir;
    std::string source;
    // The first match wins, so the user's entry hides what the running ComfyUI reports, and the
    // default under root is used only when both are absent. With root /opt/ComfyUI and type
    // "loras" that default is /opt/ComfyUI/models/loras.
    if (auto preferred = preferred_user_folder(paths.entries, type)) {
      dir = *preferred;
      auto found = preferred_user_folder_with_source(paths.entries, type);
      source = found ? found->second : "";
    } else if (auto running = folder_map ? comfy_folder_type_dirs(*folder_map, type) : std::nullopt) {
      dir = *running;
      source = "running ComfyUI";
    } else {
      dir = text_of(root / "models" / type);
      source = "ComfyUI folder";
    }
    models.push_back({{"key", type}, {"dir", dir}, {"source", source}});
  }
  std::string input = paths.input_directory ? *paths.input_directory : text_of(root / "input");
  return {{"shown", true},
          {"models", std::move(models)},
          {"input", input},
          {"output", text_of(comfy_output_dir(paths, root))},
          {"sources", paths.sources},
          {"problems", paths.problems}};
}

nlohmann::ordered_json comfy_folder_targets(ComfyMembers state) {
  const nlohmann::ordered_json hidden = {{"shown", false}};
  if (files::comfy_models_dir(state)) return hidden;
  auto folder = state.comfyui_path->snapshot();
  // A path of only blanks counts as not set; folder_targets_reply applies the same trim before it
  // builds root.
  if (!folder || core::trim(*folder).empty()) return hidden;
  auto targets = files::comfy_model_targets(state);
  return folder_targets_reply(*folder, targets.folder_map);
}

}  // namespace velto::comfy
