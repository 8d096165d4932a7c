// The photos of a character's training set, staged one call at a time into
// <trainer folder>/train/<set>/img, and the set's removal.
//
//   stage_training_image  one photo and its caption; the photo keeps its own
//                         name (cleaned) or "photo_<size % 100000>", with
//                         "_2" … "_999" added when another photo has it; the
//                         same photo staged again replaces its caption
//   clear_training_set    removes the set folder with everything in it;
//                         refused while a training run is running
//   the pure naming and caption rules are in training_image_names.h
// Blocking file work; no state of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "process/install_state.h"
#include "training/training_image_names.h"

namespace velto::training {

inline constexpr uint64_t kTrainingImageLimit = 41'943'040;

std::expected<std::string, std::string> stage_training_image(const std::filesystem::path& root,
                                                             std::string_view set_id, std::string_view filename,
                                                             const std::vector<uint8_t>& bytes,
                                                             std::string_view caption);

std::expected<void, std::string> clear_training_set(const std::filesystem::path& root, std::string_view set_id,
                                                    core::Guarded<core::InstallStatus>& training);

}  // namespace velto::training
