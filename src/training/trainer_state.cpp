#include "training/trainer_state.h"

#include <string>

namespace velto::training {

CharacterTrainerState new_character_trainer_state() {
  return CharacterTrainerState{
      .install = core::make_shared_guarded(core::default_install_status()),
      .training = core::make_shared_guarded(core::default_install_status()),
      .cancel = core::make_shared_flag(),
      .child_pid = core::make_shared_guarded(std::optional<uint32_t>{}),
      .needs_repair = core::make_shared_flag(),
  };
}

void set_trainer_status(core::Guarded<core::InstallStatus>& job, std::string_view word, std::string_view message) {
  auto locked = job.lock();
  locked->status = std::string(word);
  locked->phase = std::string(message);
  locked->logs.emplace_back(message);
}

TrainerChildRun trainer_child_run(const CharacterTrainerState& state,
                                  const core::SharedGuarded<core::InstallStatus>& job) {
  return TrainerChildRun{.job = job, .cancel = state.cancel, .pid_slot = state.child_pid};
}

}  // namespace velto::training
