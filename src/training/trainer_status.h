// The two status answers of the character trainer, and the base model files
// a run needs.
//
//   character_training_status  {"status","phase","logs" (last 30),"step",
//                              "totalSteps"} of the training job
//   character_trainer_status   whether the environment is ready, which base
//                              files were found or are missing, the folder,
//                              and the install job's status and logs
//   find_base_files            the three base files looked up with
//                              find_base_file (each may be missing)
//   trainer_env_installed      interpreter, source, torch and musubi_tuner
//                              all in place
// Blocking file work for character_trainer_status; the locks are held only
// to copy one job.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "training/training_members.h"

namespace velto::training {

struct BaseFiles {
  std::optional<std::filesystem::path> dit;
  std::optional<std::filesystem::path> text_encoder;
  std::optional<std::filesystem::path> vae;
  bool all() const { return dit && text_encoder && vae; }
};

BaseFiles find_base_files(const std::filesystem::path& root, const std::optional<std::filesystem::path>& comfy);
bool trainer_env_installed(const std::filesystem::path& root);

nlohmann::ordered_json character_training_status(core::Guarded<core::InstallStatus>& training);
nlohmann::ordered_json character_trainer_status(const TrainingMembers& members);

}  // namespace velto::training
