// The Mac video model catalogue: every model the Mac video engines can
// install and run, in the order the model manager lists them. Built into the
// program; never read from a file.
//
// Families: "ltx_2" and "wan_2" run on the mlx-video engine, "ltx_2q"
// (quantized LTX) on the LTX-2 MLX engine.
//
//   find_video_model      exact id match.
//   video_base_row        the row named by `base_model` when set and found,
//                         else the row itself.
//   accepts_image         requires_image or image_input, or "ltx_2q".
//   video_fps             24; Wan 16 unless its repository is a "TI2V-5B".
//   supports_loras        "wan_2" and "ltx_2q".
//   has_talking_part      talking_gb > 0 on an "ltx_2q" row.
//   motion_capable        "ltx_2q" with the file list L1 or L2.
//   multishot             "ltx_2q" with the file list L3.
//   video_size_grid       the side multiple of the family (nothing for an
//                         unknown family).
//   video_default_steps   Wan: 50 for Wan 2.1, else 40; nothing for LTX.
//   takes_negative_prompt Wan always; "ltx_2" unless distilled; never "ltx_2q".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velto::media {

struct VideoModel {
  std::string_view id;
  std::string_view name;
  std::string_view family;
  std::string_view repo;
  std::span<const std::string_view> files;  // empty: the whole repository
  std::string_view base_repo;
  std::string_view variant;
  std::string_view text_encoder_repo;
  std::string_view base_model;
  std::string_view description;
  float size_gb = 0;
  uint32_t min_ram_gb = 0;
  float measured_run_seconds_per_clip_second = 0;
  uint32_t default_frames = 0;
  uint32_t default_width = 0;
  uint32_t default_height = 0;
  uint32_t quantize_bits = 0;
  float talking_gb = 0;
  bool needs_convert = false;
  bool requires_image = false;
  bool image_input = false;
  bool unfiltered = false;
  bool starter = false;
};

inline constexpr std::string_view kFamilyLtx2 = "ltx_2";
inline constexpr std::string_view kFamilyLtx2q = "ltx_2q";
inline constexpr std::string_view kFamilyWan2 = "wan_2";

// The Gemma text encoders the LTX rows read prompts through.
inline constexpr std::string_view kGemmaEncoderRepo = "mlx-community/gemma-3-12b-it-qat-4bit";
extern const std::string_view kAbliteratedEncoderRepo;

// The Motion Control adapter, installed and removed under its own id.
inline constexpr std::string_view kMotionControlId = "ltx-2.3-motion-control";
inline constexpr std::string_view kMotionControlRepo = "Lightricks/LTX-2.3-22b-IC-LoRA-Union-Control";
inline constexpr std::string_view kMotionControlFile = "ltx-2.3-22b-ic-lora-union-control-ref0.5.safetensors";
inline constexpr uint64_t kMotionControlBytes = 654'465'352;

// The Talking Character part of a model that has one.
inline constexpr std::string_view kTalkingFile = "transformer-dev.safetensors";

extern const std::span<const VideoModel> VIDEO_CATALOG;
extern const std::span<const std::string_view> VIDEO_FILES_L1;
extern const std::span<const std::string_view> VIDEO_FILES_L2;
extern const std::span<const std::string_view> VIDEO_FILES_L3;

const VideoModel* find_video_model(std::string_view id);
const VideoModel& video_base_row(const VideoModel& row);

bool accepts_image(const VideoModel& row);
uint32_t video_fps(const VideoModel& row);
bool supports_loras(const VideoModel& row);
bool has_talking_part(const VideoModel& row);
bool motion_capable(const VideoModel& row);
bool multishot(const VideoModel& row);
std::optional<uint32_t> video_size_grid(const VideoModel& row);
std::optional<uint32_t> video_default_steps(const VideoModel& row);
bool takes_negative_prompt(const VideoModel& row);

}  // namespace velto::media
