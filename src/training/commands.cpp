#include "training/commands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_handler.h"
#include "training/trainer_root.h"
#include "backends/install_sources.h"
#include "training/trainer_setup.h"
#include "training/training_run.h"
#include "training/trainer_status.h"
#include "training/training_sets.h"

namespace velto::training {

using core::bound;
using core::named;
using core::optional_named;
using core::placeholder;
using core::sync_command;
using Members = std::shared_ptr<const TrainingMembers>;

void register_commands(core::CommandTable& table, TrainingMembers members) {
  Members shared = std::make_shared<const TrainingMembers>(std::move(members));
  table.add(placeholder("mlx_train_cancel"));
  table.add(placeholder("mlx_train_clear"));
  table.add(placeholder("mlx_train_progress"));
  table.add(placeholder("mlx_train_stage"));
  table.add(placeholder("mlx_train_start"));
  table.add(placeholder("mlx_train_status"));
  table.add("character_trainer_status",
            sync_command([](Members m) { return character_trainer_status(*m); }, bound(shared)));
  table.add("character_training_status",
            sync_command([](Members m) { return character_training_status(*m->trainer.training); }, bound(shared)));
  table.add("clear_training_set", sync_command(
                                      [](std::string set_id, Members m) {
                                        return clear_training_set(trainer_root_dir(), set_id, *m->trainer.training);
                                      },
                                      named<std::string>("setId"), bound(shared)));
  table.add("install_character_trainer",
            sync_command([](std::optional<std::string> path,
                            Members m) {
                           TrainerSetupSources sources;
                           sources.pinned_commit = backends::release_source(backends::kMusubiTunerProduct).commit;
                           return install_character_trainer(*m, path, sources);
                         },
                         optional_named<std::string>("installPath"), bound(shared)));
  table.add("stage_training_image",
            sync_command(
                [](std::string set_id, std::string filename, std::vector<uint8_t> bytes, std::string caption)
                    -> std::expected<nlohmann::ordered_json, std::string> {
                  auto staged = stage_training_image(trainer_root_dir(), set_id, filename, bytes, caption);
                  if (!staged) return std::unexpected(std::move(staged).error());
                  return nlohmann::ordered_json{{"staged", *staged}};
                },
                named<std::string>("setId"), named<std::string>("filename"),
                named<std::vector<uint8_t>>("fileBytes"), named<std::string>("caption")));
  table.add(placeholder("start_character_training"));
  // A task command: its body (the tree kill may take a moment) runs on the blocking pool.
  table.add("cancel_character_training",
            sync_command([](Members m) { cancel_character_training(m->trainer); }, bound(shared)));
}

}  // namespace velto::training
