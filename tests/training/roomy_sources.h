// Set-up sources that see plenty of room on every drive, so that a test does
// not depend on the free space of the machine that runs it, and that never
// reach a real code host.
#pragma once

#include <cstdint>
#include <string_view>

#include "training/trainer_setup.h"

namespace velto::test {

// The refusal when the tag's commit cannot be learned from the closed address above.
inline constexpr std::string_view kNoTagCommitStart =
    "Velto AI could not learn which commit the trainer source's tag v0.3.4 names (";
inline constexpr std::string_view kNoTagCommitEnd =
    "), so nothing was downloaded; check that 127.0.0.1 can be reached, then press Set up trainer in Dudoziruz Uroved.";

inline training::TrainerSetupSources roomy_sources() {
  training::TrainerSetupSources sources;
  sources.free_space = [](const std::filesystem::path&) -> std::optional<uint64_t> { return uint64_t{1} << 40; };
  // Nothing listens there: the tag's commit cannot be learned unless a test
  // pins it or serves the code host's API itself.
  sources.tag_api = "https://127.0.0.1:9/repos/kohya-ss/musubi-tuner";
  sources.tag_access.hosts = {"127.0.0.1"};
  return sources;
}

}  // namespace velto::test
