// One mflux image run: checks that the model is installed, builds the
// family's command line (mflux_run_args.h), runs it offline under the image
// job's supervision (finish_mflux_run) and answers the picture.
//
//   run_mflux_image  {"image_base64", "width", "height", "steps", "guidance",
//                    "output"} or the first failure's text. The caller holds
//                    the image job's claim. Blocking.
#pragma once

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/image_run.h"
#include "image/lora_arg.h"
#include "image/mflux_run_args.h"

namespace velto::image {

// Where a run finds its engine, and how long it may take (tests shorten it).
struct MfluxRunPlace {
  std::filesystem::path engine_dir;  // mlx_engine_dir(kImage)
  std::filesystem::path python;      // the mflux environment's interpreter
  std::filesystem::path pid_file;    // mflux_run_pid_path()
  std::chrono::milliseconds time_limit = kMfluxTimeLimit;
};
MfluxRunPlace default_mflux_run_place();

core::Result<nlohmann::ordered_json> run_mflux_image(ImageRunState& state, const MfluxModelFacts& model,
                                                     const MfluxPackSpec& spec, const MfluxRunInputs& inputs,
                                                     const MfluxRunPlace& place = default_mflux_run_place());

// The user's LoRA stack as the engine takes it: each name found in the LoRA
// folder, its header checked for this family, its strength clamped, rounded
// and (Qwen-Image 2.1) scaled by a uniform alpha / rank. The first refusal
// ends the resolution with its text.
core::Result<std::vector<ResolvedLora>> resolve_mflux_loras(const std::vector<LoraArg>& loras,
                                                            const MfluxPackSpec& spec, std::string_view model_name,
                                                            const std::filesystem::path& folder);

// "mlx-<unix ms>-<pid>.png" in `folder`.
std::filesystem::path new_mlx_image_path(const std::filesystem::path& folder);

}  // namespace velto::image
