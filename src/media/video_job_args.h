// The arguments of video_generate and the pure rules of a video job's shape.
//
//   read_video_generate_args  `args` as an object (unknown keys ignored) or as
//                        an array of the values in declared order (2 to 13);
//                        null counts as absent for every optional key but
//                        `loras`, which must be a list when present. The
//                        error is the reader's reason, naming the field.
//   resolve_video_size   the size a job runs at, or the refusal.
//   check_video_steps    the step count to pass (none), or the refusal.
//   base_frame_count     fps × seconds as a 32-bit float, at least 1, cut
//                        toward zero; the row's default without seconds.
//   snap_frame_count     Wan: at least 5, down to 4k+1; "ltx_2q": at least
//                        9, down to 8k+1; others at least 1.
//   talking_frame_count  the frames of a Talking Character clip from the
//                        voice's length (and `seconds`): floor((L − 0.1) × 24),
//                        none below 9, at most 241, down to 8k+1.
//   parse_ffmpeg_duration  the seconds of ffmpeg's "Duration: h:m:s" line in
//                        its banner; none when absent, unreadable or not > 0.
// Standard library and nlohmann/json only: pure, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "core/lora_arg.h"
#include "core/result.h"
#include "media/video_catalog.h"

namespace velto::media {

struct VideoGenerateArgs {
  std::string id;
  std::string prompt;
  std::optional<float> seconds;
  std::optional<uint32_t> fps;  // read and not used: the model's own rate wins
  std::optional<std::string> init_image;
  std::optional<int64_t> seed;
  std::optional<std::string> negative_prompt;
  std::vector<core::LoraArg> loras;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> steps;
  std::optional<std::string> motion_video;
  std::optional<std::string> audio;
};

core::ReadResult<VideoGenerateArgs> read_video_generate_args(const nlohmann::json& value);

inline constexpr uint32_t kVideoSideMin = 256;
inline constexpr uint32_t kVideoSideMax = 1280;
inline constexpr uint32_t kWanStepsMax = 60;
inline constexpr uint32_t kTalkingFramesMax = 241;

core::Result<std::pair<uint32_t, uint32_t>> resolve_video_size(const VideoModel& row, std::optional<uint32_t> width,
                                                               std::optional<uint32_t> height);
core::Result<std::optional<uint32_t>> check_video_steps(const VideoModel& row, std::optional<uint32_t> steps);
uint32_t base_frame_count(const VideoModel& row, std::optional<float> seconds);
uint32_t snap_frame_count(const VideoModel& row, uint32_t base);
std::optional<uint32_t> talking_frame_count(double voice_seconds, std::optional<float> seconds);
std::optional<double> parse_ffmpeg_duration(std::string_view banner);

// This Mac's memory in whole GiB, rounded to the nearest and held to u32.
uint32_t memory_gb(uint64_t total_bytes);

}  // namespace velto::media
