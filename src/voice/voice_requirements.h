// What the voice loop still needs on this machine, and where its resource
// folder is.
//
//   voice_loop_resource_paths  "<resources>/resources/voice_loop" when it
//       holds the sidecar package, "requirements.txt", "models.json" and
//       "python.json"; otherwise the reinstall text.
//   voice_requirements  the requirements object of the voice view: the Python
//       build for the target, the packages, the current voice's models and
//       every voice, what remains to be downloaded and what the setup still
//       needs on disk, against the free space given (none when unknown).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::voice {

inline constexpr std::string_view kVoiceLoopTarget = "x86_64-unknown-linux-gnu";
inline constexpr uint64_t kPackagesDiskEstimate = 1'100'000'000;
inline constexpr uint64_t kPackagesDiskNeed = 1'435'000'000;
inline constexpr uint64_t kDiskMargin = 250'000'000;

core::Result<std::filesystem::path> voice_loop_resource_paths(
    const std::optional<std::filesystem::path>& application_resources);

core::Result<nlohmann::ordered_json> voice_requirements(const std::filesystem::path& install_dir,
                                                        const std::filesystem::path& resource_dir,
                                                        std::string_view target,
                                                        std::optional<uint64_t> free_space);

}  // namespace velto::voice
