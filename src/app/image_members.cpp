/*
 * Gathers what the image commands need from the application state. The result points at the MLX
 * slots inside the state and captures the state by reference, so the state must outlive it.
 */
#include "app/image_members.h"

#include "app/app_state.h"
#include "app/media_busy.h"
#include "training/mlx_train_slot.h"

namespace velto::app {

image::ImageMembers image_members(AppState& state) {
  image::ImageMembers members;
  members.platform = state.platform_facts;
  members.hf_token = state.hf_token;
  members.server = &state.subsystem_runs.mlx_image.server;
  members.run = &state.subsystem_runs.mlx_image.run;
  members.server_runs = &state.subsystem_runs.mlx_image.server_runs;
  // A function instead of a stored flag, so the answer is the one at the time of the call.
  members.music_busy = [&state] { return music_busy(state.subsystem_runs.music); };
  members.training_in_progress = [&state] { return training::training_in_progress(state.subsystem_runs.mlx_train); };
  members.engine_install = state.image_engine_install_slot();
  members.model_install = state.image_model_install_slot();
  members.video_engine_install = state.video_engine_install_slot();
  members.python_path = state.python_path;
  return members;
}

}  // namespace velto::app
