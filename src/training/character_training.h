// A character training run: photos of one character staged in a set become a
// LoRA for the Z-Image model, placed where ComfyUI finds it.
//
//   start_character_training  checks what can be checked at once, claims the
//                        training job and starts the run thread; answers
//                        {"status": "running"} or {"status": "already_running"},
//                        or a short code ("invalid arguments",
//                        "trainer_not_installed", "bases_missing",
//                        "not_enough_photos") with the sentence for the user
//                        put into the job at the same moment
//   The run thread writes "dataset.toml", checks the environment (repairing
//   it when needed), refuses cards without the memory the recipe needs, runs
//   the four musubi-tuner children (latent cache, text-encoder cache,
//   training, conversion), asks ComfyUI to free its graphics memory before
//   training, and writes the character marker beside the set.
//   record_training_failure  a failed child's text as the job's end state
//   training_memory_refusal  the refusal for a card with too little memory
//   training_gb_text     MiB as whole GB, a half rounded to the even neighbour
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "training/trainer_setup.h"
#include "training/training_members.h"

namespace velto::training {

struct TrainingStartArgs {
  std::string set_id;
  std::string name;
  std::string trigger_word;
  std::optional<uint32_t> steps;
  std::optional<std::string> preset;
};

// The sources a repair inside the run uses, and the check's time bound.
std::expected<nlohmann::ordered_json, std::string> start_character_training(
    const TrainingMembers& members, const TrainingStartArgs& args, const TrainerSetupSources& sources = {});

void record_training_failure(core::Guarded<core::InstallStatus>& job, std::string_view error,
                             std::optional<uint64_t> vram_mib);

std::optional<std::string> training_memory_refusal(uint64_t vram_mib, bool low_vram, bool cuda_recipe);

std::string training_gb_text(uint64_t mib);

}  // namespace velto::training
