// Pieces of a character training run.
//
//   training_num_repeats   (steps / photos) / 8, kept within 2..40
//   training_dataset_toml  the eleven lines of "dataset.toml"; the two folder
//                          lines are TOML basic strings, so a folder holding
//                          "'" or "\" stays readable
//   cancel_character_training  raises the cancel flag and kills the tree of
//                          the child the set-up or run waits for; the job
//                          itself ends when its thread sees the flag
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "training/trainer_state.h"

namespace velto::training {

uint32_t training_num_repeats(uint32_t steps, uint64_t photos);
std::string training_dataset_toml(const std::filesystem::path& image_folder, const std::filesystem::path& cache_folder,
                                  bool low_vram, uint32_t num_repeats);
void cancel_character_training(const CharacterTrainerState& trainer);

}  // namespace velto::training
