// The pieces of a video job's command line that come from the LTX-2 MLX
// engine (the "ltx_2q" rows): its three pipelines, the engine arguments and
// environment, the low-memory rule, the Motion Control launcher and
// conditioning, and the Talking Character audio with the voice-length probe.
//
//   ltx2_engine_args          "--model", ["--gemma"], "--output", "-W", "-H",
//                             "--frames", "--frame-rate" "24", ["--low-ram"];
//                             PATH with the engine's kh-bin first (left as
//                             inherited when that folder cannot be joined),
//                             HF_HUB_OFFLINE=1.
//   ltx2_transformer_bytes    transformer.safetensors, else the last of the
//                             "transformer-distilled-*.safetensors" by path,
//                             else transformer-distilled.safetensors; 0 when
//                             none can be measured.
//   ltx2_low_memory           the transformer × 1.6 does not fit the memory
//                             (or either is unknown).
//   push_motion_launcher_args the launcher's source, control, filter, frame
//                             count and the "ic-lora" pipeline words.
//   probe_voice_duration      the length the engine's ffmpeg reads from the
//                             voice's banner; none when it cannot say.
// Blocking where it reads files or runs ffmpeg; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/child_command.h"

namespace velto::media {

inline constexpr uint32_t kLtx2FrameRate = 24;

inline const std::vector<std::string> kLtx2PipelineGenerate{"ltx_pipelines_mlx", "generate", "--distilled"};
inline const std::vector<std::string> kLtx2PipelineA2v{"ltx_pipelines_mlx", "a2v"};
inline const std::vector<std::string> kLtx2PipelineIcLora{"ltx_pipelines_mlx", "ic-lora"};

// The Motion Control launcher: makes the grey edge-map control video with
// the engine's ffmpeg, swaps in a video probe built on imageio-ffmpeg and
// runs the "ic-lora" pipeline.
extern const std::string_view kMotionLauncherScript;

struct Ltx2EngineArgs {
  std::filesystem::path weights;
  std::optional<std::filesystem::path> text_encoder;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frames = 0;
  std::filesystem::path output;
  bool low_memory = true;
};

void ltx2_engine_args(process::ChildCommand& command, const std::filesystem::path& engine_dir,
                      const Ltx2EngineArgs& args);
uint64_t ltx2_transformer_bytes(const std::filesystem::path& weights);
bool ltx2_low_memory(uint64_t transformer_bytes, uint64_t total_ram);

std::string motion_control_filter(uint32_t width, uint32_t height);
void push_motion_launcher_args(process::ChildCommand& command, const std::filesystem::path& motion_video,
                               const std::filesystem::path& control_video, uint32_t width, uint32_t height,
                               uint32_t frames);
void push_motion_conditioning_args(process::ChildCommand& command, const std::filesystem::path& ic_lora,
                                   const std::filesystem::path& control_video);
void push_talking_audio_args(process::ChildCommand& command, const std::filesystem::path& voice);

std::optional<double> probe_voice_duration(const std::filesystem::path& engine_dir,
                                           const std::filesystem::path& voice);

}  // namespace velto::media
