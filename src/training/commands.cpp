#include "training/commands.h"

namespace velto::training {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("mlx_train_cancel"));
  table.add(placeholder("mlx_train_clear"));
  table.add(placeholder("mlx_train_progress"));
  table.add(placeholder("mlx_train_stage"));
  table.add(placeholder("mlx_train_start"));
  table.add(placeholder("mlx_train_status"));
  table.add(placeholder("character_trainer_status"));
  table.add(placeholder("character_training_status"));
  table.add(placeholder("clear_training_set"));
  table.add(placeholder("install_character_trainer"));
  table.add(placeholder("stage_training_image"));
  table.add(placeholder("start_character_training"));
  table.add(placeholder("cancel_character_training"));
}

}  // namespace velto::training
