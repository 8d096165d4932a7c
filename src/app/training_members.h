// The training commands' view of the application: the character trainer's
// five handles, the kept ComfyUI folder, the program's Python and the card
// choice.
#pragma once

#include "training/training_members.h"

namespace velto::app {

class AppState;

training::CharacterTrainerState character_trainer_state(AppState& state);
training::MlxTrainMembers mlx_train_members(AppState& state);
training::TrainingMembers training_members(AppState& state);

}  // namespace velto::app
