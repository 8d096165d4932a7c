#include "app/download_folders.h"

#include "backends/lmstudio_discovery.h"
#include "comfy/comfy_locate.h"
#include "engine/comfy_model_files.h"
#include "engine/comfy_user_paths.h"
#include "engine/model_folders.h"
#include "engine/model_targets.h"
#include "training/comfy_paths.h"
#include "training/trainer_root.h"

namespace velto::app {
namespace {

std::optional<std::string> discover_comfyui() {
  auto found = comfy::find_comfyui_path();
  if (!found) return std::nullopt;
  return found->string();
}

}  // namespace

files::FilesMembers files_members(AppState& state) {
  files::set_comfyui_discovery(&discover_comfyui);
  files::FilesMembers members;
  members.downloads = state.downloads;
  members.download_controls = state.download_controls;
  members.comfyui_path = state.comfyui_path;
  members.hf_token = state.hf_token;
  AppState* app = &state;
  auto& folders = members.folders;
  folders.discover_comfyui = &discover_comfyui;
  folders.target_dir = [app](const std::optional<std::string>& comfy_path, std::string_view subfolder) {
    return files::download_target_dir(*app, comfy_path, subfolder);
  };
  folders.root_folders = [app](const std::vector<std::string>& extra) {
    return files::download_root_folders(*app, extra);
  };
  folders.engine_models_dir = [] { return engine::engine_models_dir(); };
  folders.lms_installed = [] { return backends::find_lms_exe().has_value(); };
  folders.comfy_model_target = [app] { return files::comfy_model_target(*app); };
  folders.delete_comfy_model = [app](const std::string& filename, const std::vector<std::string>& extra, bool trash) {
    return files::delete_comfy_model(*app, filename, extra, trash);
  };
  folders.check_model_sizes = [app](const std::vector<files::CheckFileRequest>& files) {
    return files::check_model_sizes(*app, files);
  };
  auto& cloud = members.cloud;
  cloud.cancels = state.cloud_file_cancels;
  cloud.comfyui_path = state.comfyui_path;
  cloud.discover_comfyui = &discover_comfyui;
  cloud.resolve_comfyui_path = [kept = state.comfyui_path] { return training::resolve_comfyui_path(kept); };
  cloud.comfy_loras_dir = &training::comfy_loras_dir;
  cloud.comfy_output_dir = [](const std::filesystem::path& comfy_folder) {
    return comfy::comfy_output_dir(comfy::read_comfy_user_paths(comfy_folder.string()), comfy_folder);
  };
  cloud.trainer_root_dir = &training::trainer_root_dir;
  return members;
}

}  // namespace velto::app
