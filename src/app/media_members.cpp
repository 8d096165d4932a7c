/*
 * Builds the struct through which the music and video commands reach the application, and turns
 * the image engines' LoRA check into the media types. The struct points at the music run and holds
 * functions that capture the state by reference, so the state must outlive it.
 */
#include "app/media_members.h"

#include "app/app_state.h"
#include "app/media_busy.h"
#include "image/lora_folder.h"
#include "image/lora_inspect.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "training/mlx_train_slot.h"

namespace velto::app {

media::MediaMembers media_members(AppState& state) {
  media::MediaMembers members;
  members.platform = state.platform_facts;
  members.music = &state.subsystem_runs.music;
  members.music_install = state.music_install_slot();
  members.video_engine_install = state.video_engine_install_slot();
  members.video_model_install = state.video_model_install_slot();
  members.video_generation = state.video_generation_slot();
  members.video_child = state.mlx_video_child;
  members.python_path = state.python_path;
  members.hf_token = state.hf_token;
  members.image_engine_busy = [&state] { return image_engine_busy(state.subsystem_runs.mlx_image); };
  members.training_in_progress = [&state] { return training::training_in_progress(state.subsystem_runs.mlx_train); };
  // Captures nothing; the engine folder is looked up at each call. A failed unload is answered
  // with JSON null, so the caller does not get the error text.
  members.unload_image_model = []() -> nlohmann::json {
    auto answer = image::mlx_unload_model(image::kMlxPort, image::mlx_image_engine_dir());
    if (!answer) return nullptr;
    return *answer;
  };
  members.check_video_loras = check_video_loras;
  return members;
}

core::Result<std::vector<media::CheckedVideoLora>> check_video_loras(const std::vector<core::LoraArg>& loras,
                                                                     bool ltx_engine, std::string_view model_name) {
  auto checked = TRY(image::check_video_lora(loras, image::mlx_loras_dir(), ltx_engine, model_name));
  std::vector<media::CheckedVideoLora> out;
  out.reserve(checked.size());
  // Entry i takes its shown name from loras[i], so this relies on the check answering in input
  // order with no more entries than it was given.
  for (size_t i = 0; i < checked.size(); ++i) {
    out.push_back({std::move(checked[i].first), checked[i].second, image::lora_display_name(loras[i].name)});
  }
  return out;
}

}  // namespace velto::app
