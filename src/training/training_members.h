// TrainingMembers: what the character trainer's commands use of the
// application state, handed over when the application registers them.
// Copies share every handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "engine/server_record.h"
#include "training/mlx_train_commands.h"
#include "training/trainer_state.h"

namespace velto::training {

struct TrainingMembers {
  CharacterTrainerState trainer = new_character_trainer_state();
  core::SharedGuarded<std::optional<std::string>> comfyui_path =
      core::make_shared_guarded(std::optional<std::string>{});
  // The program's own Python (empty when none); read, not owned.
  core::SharedGuarded<std::string> python_path = core::make_shared_guarded(std::string{});
  // The Hardware tab's card choice; lives as long as the application state.
  core::Guarded<engine::GpuSelection>* gpu_selection = nullptr;
  // Where ComfyUI is configured (localhost:8188 when not given); live as long
  // as the application state.
  core::Guarded<std::string>* comfyui_host = nullptr;
  core::Guarded<uint16_t>* comfyui_port = nullptr;
  // The Mac training commands' view.
  MlxTrainMembers mlx;
};

}  // namespace velto::training
