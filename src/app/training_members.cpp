#include "app/training_members.h"

#include "app/app_state.h"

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

training::TrainingMembers training_members(AppState& state) {
  return training::TrainingMembers{
      .trainer = character_trainer_state(state),
      .comfyui_path = state.comfyui_path,
      .python_path = state.python_path,
      .gpu_selection = &state.gpu_selection,
  };
}

}  // namespace velto::app
