// The character trainer's shared state: five handles of the application state
// (copies share them), cloned into the set-up and run threads.
//
//   install       the environment set-up job ("idle", "installing",
//                 "complete", "cancelled", "error")
//   training      the training run job ("idle", "running", "complete",
//                 "cancelled", "error"); a repair for a run writes here too
//   cancel        set by a cancel; cleared when a set-up or a run starts
//   child_pid     the child the set-up or run waits for, if any
//   needs_repair  set when a set-up or repair failed, cleared when one passed
//
// set_trainer_status sets a job's status word and message and appends the
// message to its logs (no limit).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/guarded.h"
#include "process/install_state.h"
#include "training/trainer_child.h"

namespace velto::training {

struct CharacterTrainerState {
  core::SharedGuarded<core::InstallStatus> install;
  core::SharedGuarded<core::InstallStatus> training;
  core::SharedFlag cancel;
  core::SharedGuarded<std::optional<uint32_t>> child_pid;
  core::SharedFlag needs_repair;
};

CharacterTrainerState new_character_trainer_state();

void set_trainer_status(core::Guarded<core::InstallStatus>& job, std::string_view word, std::string_view message);

// The runner's view of one job of this state.
TrainerChildRun trainer_child_run(const CharacterTrainerState& state,
                                  const core::SharedGuarded<core::InstallStatus>& job);

}  // namespace velto::training
