// Upload staging: the start images, motion videos and voice clips the
// interface sends as base64 are put on disk under videos_dir, named by their
// content, and the commands answer {"path": <staged path>}.
//
//   stage_start_image   videos_dir/"start-images", at most 40 MiB
//   stage_motion_video  videos_dir/"motion-videos", at most 200 MiB
//   stage_voice         videos_dir/"voices", at most 50 MiB
// Each reads args["data"] (strict base64), refuses empty, oversized and
// unrecognised files with its own sentence, and writes through stage_upload.
//
// stage_upload names the file by the first 16 bytes of its SHA-256 digest as
// hex plus "." and the extension. An existing regular file of that name is
// kept untouched; otherwise the bytes go to a fresh ".tmp…" file in the same
// folder, are synced and renamed into place. Nothing but the folder is left
// behind on failure. Safe from any thread; two equal uploads at once both
// rename onto the same name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::media {

inline constexpr size_t kStartImageLimit = 41'943'040;
inline constexpr size_t kMotionVideoLimit = 209'715'200;
inline constexpr size_t kVoiceLimit = 52'428'800;

core::Result<nlohmann::json> stage_start_image(const nlohmann::json& args);
core::Result<nlohmann::json> stage_motion_video(const nlohmann::json& args);
core::Result<nlohmann::json> stage_voice(const nlohmann::json& args);

// The two sentence heads a caller gives: "<folder_error><error_text>" when the
// folder cannot be made, "<write_error><error_text>" when the file cannot be
// written.
struct StagingTexts {
  std::string_view folder_error;
  std::string_view write_error;
};
core::Result<std::filesystem::path> stage_upload(const std::filesystem::path& folder, std::string_view bytes,
                                                 std::string_view extension, const StagingTexts& texts);

}  // namespace velto::media
