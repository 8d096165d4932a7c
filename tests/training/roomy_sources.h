// Set-up sources that see plenty of room on every drive, so that a test does
// not depend on the free space of the machine that runs it.
#pragma once

#include <cstdint>

#include "training/trainer_setup.h"

namespace velto::test {

inline training::TrainerSetupSources roomy_sources() {
  training::TrainerSetupSources sources;
  sources.free_space = [](const std::filesystem::path&) -> std::optional<uint64_t> { return uint64_t{1} << 40; };
  return sources;
}

}  // namespace velto::test
