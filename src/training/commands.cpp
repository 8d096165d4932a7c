#include "training/commands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes_argument.h"
#include "core/command_handler.h"
#include "training/character_training.h"
#include "training/mlx_train_commands.h"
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
using core::sync_command;
using Members = std::shared_ptr<const TrainingMembers>;

namespace {

// The trainer source's pins from the release table.
TrainerSetupSources setup_sources() {
  const backends::ReleaseSource release = backends::release_source(backends::kMusubiTunerProduct);
  TrainerSetupSources sources;
  sources.archive_url = release.url;
  sources.archive_sha256 = backends::pinned_digest(release);
  sources.pinned_commit = release.commit;
  return sources;
}

}  // namespace

void register_commands(core::CommandTable& table, TrainingMembers members) {
  Members shared = std::make_shared<const TrainingMembers>(std::move(members));
  // The Mac training commands take one JSON value, read by each body.
  const auto args = optional_named<nlohmann::json>("args");
  auto value = [](const std::optional<nlohmann::json>& given) { return given.value_or(nlohmann::json()); };
  table.add("mlx_train_cancel",
            sync_command([value](std::optional<nlohmann::json> a, Members m) { return mlx_train_cancel(m->mlx, value(a)); },
                         args, bound(shared)));
  table.add("mlx_train_clear",
            sync_command([value](std::optional<nlohmann::json> a, Members m) { return mlx_train_clear(m->mlx, value(a)); },
                         args, bound(shared)));
  table.add("mlx_train_progress",
            sync_command([](std::optional<nlohmann::json>, Members m) { return mlx_train_progress(m->mlx); }, args,
                         bound(shared)));
  table.add("mlx_train_stage",
            sync_command([value](std::optional<nlohmann::json> a, Members m) { return mlx_train_stage(m->mlx, value(a)); },
                         args, bound(shared)));
  table.add("mlx_train_start",
            sync_command([value](std::optional<nlohmann::json> a, Members m) { return mlx_train_start(m->mlx, value(a)); },
                         args, bound(shared)));
  table.add("mlx_train_status",
            sync_command([](std::optional<nlohmann::json>, Members m) { return mlx_train_status(m->mlx); }, args,
                         bound(shared)));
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
                           return install_character_trainer(*m, path, setup_sources());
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
                core::bytes_argument("fileBytes"), named<std::string>("caption")));
  table.add("start_character_training",
            sync_command(
                [](std::string set_id, std::string name, std::string trigger, std::optional<uint32_t> steps,
                   std::optional<std::string> preset, Members m) {
                  return start_character_training(
                      *m, TrainingStartArgs{set_id, name, trigger, steps, preset}, setup_sources());
                },
                named<std::string>("setId"), named<std::string>("name"), named<std::string>("triggerWord"),
                optional_named<uint32_t>("steps"), optional_named<std::string>("preset"), bound(shared)));
  // A task command: its body (the tree kill may take a moment) runs on the blocking pool.
  table.add("cancel_character_training",
            sync_command([](Members m) { cancel_character_training(m->trainer); }, bound(shared)));
}

}  // namespace velto::training
