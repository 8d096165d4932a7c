#include "app/training_members.h"

#include "app/app_state.h"
#include "core/fs_utils.h"
#include "image/mflux_engine.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "image/hub_listing.h"
#include "image/lora_folder.h"
#include "image/mlx_server.h"
#include "app/media_busy.h"

namespace velto::app {

training::CharacterTrainerState character_trainer_state(AppState& state) {
  return training::CharacterTrainerState{
      .install = state.trainer_install,
      .training = state.training_status,
      .cancel = state.training_cancel,
      .child_pid = state.trainer_pid,
      .needs_repair = state.trainer_flag,
  };
}

training::MlxTrainMembers mlx_train_members(AppState& state) {
  return training::MlxTrainMembers{
      .job = &state.subsystem_runs.mlx_train,
      .mac_engines = state.platform_facts.mac_engines,
      .engine_dir = [] { return image::mlx_engine_dir(image::MlxEngineKind::kImage); },
      .state_dir = [](const std::filesystem::path& engine) { return image::engine_cache_root(engine); },
      .venv_exists = [] { return image::mflux_venv_exists(); },
      .pack_complete = [](const std::filesystem::path& folder) { return image::pack_manifest_ok(folder); },
      .total_ram = [] { return core::total_ram_bytes(); },
      .venv_dir = [] { return image::mflux_venv_dir(); },
      .hf_cache = [](const std::filesystem::path& engine) { return image::hf_cache_dir(engine); },
      .loras_dir = [] { return image::mlx_loras_dir(); },
      .unload_image_model = [] { (void)image::mlx_unload_model(image::kMlxPort, image::mlx_image_engine_dir()); },
      .image_busy = [&state] { return image_engine_busy(state.subsystem_runs.mlx_image); },
      .music_busy = [&state] { return media::music_busy(state.subsystem_runs.music); },
      .video_busy = [&state] { return state.mlx_video_child->lock()->has_value(); },
      .limits = {},
  };
}

training::TrainingMembers training_members(AppState& state) {
  return training::TrainingMembers{
      .trainer = character_trainer_state(state),
      .comfyui_path = state.comfyui_path,
      .python_path = state.python_path,
      .gpu_selection = &state.gpu_selection,
      .comfyui_host = &state.comfyui_host,
      .comfyui_port = &state.comfyui_port,
      .mlx = mlx_train_members(state),
  };
}

}  // namespace velto::app
