// start_video_job: the body of video_generate. It checks the request against
// the catalogue, the store and this Mac, builds the engine's command line for
// the model's family (mlx-video's Wan launcher or LTX-2 module, or the LTX-2
// MLX engine's pipelines), begins the video generation slot, starts the child
// into the program's job and answers {"jobId", "ok", "output", "pid"} at once.
// Two output threads and a waiter (video_output.h, video_run.h) carry the
// job from there. Every refusal comes before the slot is touched; a child
// that cannot start ends the begun slot in "error" with the same text.
//
// Runs in the dispatching call under video_lock (command_layer.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "media/video_child.h"
#include "media/video_job_args.h"
#include "media/video_output.h"
#include "platform/platform_facts.h"
#include "process/install_state.h"

namespace velto::media {

// One LoRA after its check: the file, the strength to pass, and the name the
// log shows.
struct CheckedVideoLora {
  std::filesystem::path file;
  double strength = 1.0;
  std::string shown;
};

// Checks a run's LoRAs against the LoRA folder (the image engines' check):
// the list, whether the LTX-2 MLX engine reads them, and the model's name.
using VideoLoraCheck = std::function<core::Result<std::vector<CheckedVideoLora>>(
    const std::vector<core::LoraArg>& loras, bool ltx_engine, std::string_view model_name)>;

struct VideoJobContext {
  platform::PlatformFacts platform;
  core::InstallSlot slot;  // video_generation_slot
  VideoChildSlot video_child;
  std::function<bool()> music_busy;
  std::function<bool()> training_in_progress;
  std::function<uint64_t()> total_ram_bytes;  // core::total_ram_bytes when empty
  VideoLoraCheck check_loras;
  VideoClock clock;  // the output threads' clock; the steady clock when empty
};

inline constexpr std::string_view kVideoAlreadyRunningText = "A video generation is already running. Cancel it first.";

core::Result<nlohmann::json> start_video_job(const VideoJobContext& context, const nlohmann::json& args);

// "--lora" arguments and log lines write strengths as the shortest decimal of
// the 32-bit float.
std::string float_text(double value);

}  // namespace velto::media
