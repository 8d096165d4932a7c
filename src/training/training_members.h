// TrainingMembers: what the character trainer's commands use of the
// application state, handed over when the application registers them.
// Copies share every handle.
#pragma once

#include <optional>
#include <string>

#include "core/guarded.h"
#include "engine/server_record.h"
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
};

}  // namespace velto::training
