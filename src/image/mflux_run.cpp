/*
 * Runs one mflux picture from the installed check to the JSON answer, and resolves the user's
 * LoRAs for such a run. LoRA resolution comes first, because its results travel inside the run
 * inputs and end up as command arguments. The run itself works strictly in order: check the
 * installation, create the images folder, choose the output path, plan the command, run the child
 * and read the file it wrote. A failure at any of these steps returns at once with its text. The
 * picture stays on disk, and its path is part of the answer.
 */
#include "image/mflux_run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include <spdlog/spdlog.h>

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/fs_utils.h"
#include "core/paths.h"
#include "image/hub_listing.h"
#include "image/lora_folder.h"
#include "image/lora_inspect.h"
#include "image/mflux_engine.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "python/python_command.h"

namespace velto::image {
namespace fs = std::filesystem;

core::Result<std::vector<ResolvedLora>> resolve_mflux_loras(const std::vector<LoraArg>& loras,
                                                            const MfluxPackSpec& spec, std::string_view model_name,
                                                            const fs::path& folder) {
  std::vector<ResolvedLora> resolved;
  for (const LoraArg& lora : loras) {
    const fs::path file = TRY(resolve_lora(folder, lora.name));
    const std::string shown = lora_display_name(lora.name);
    // The file's keys decide everything below: unreadable files are refused first, then DoRAs with
    // PEFT keys, then whatever this family cannot take.
    const auto [dora, keys] = classify_lora_keys(file);
    if (keys == LoraKeys::kUnreadable) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        shown + " is not a LoRA file the image engine can read. It may be an incomplete download.");
    }
    if (keys == LoraKeys::kPeft && dora) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        shown + " is a DoRA. The image engine of the Mac reads plain LoRAs only.");
    }
    // Only this family insists on PEFT keys. The others accept every readable layout that gets
    // past the two checks above.
    if (spec.family == MfluxFamily::kQwen21 && keys != LoraKeys::kPeft) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        shown + " is not in a format " + std::string(model_name) +
                            " reads on a Mac. It takes LoRAs with lora_A and lora_B keys, the diffusers and ComfyUI "
                            "format. Turn this LoRA off or pick another one.");
    }
    const double strength = clamp_lora_strength(lora.strength);
    // Stays equal to the clamped strength unless a uniform alpha / rank is found below, so the
    // other families get the user's value unscaled.
    double engine_strength = strength;
    if (spec.family == MfluxFamily::kQwen21) {
      const AlphaProfile profile = lora_alpha_profile(file);
      if (profile.kind == AlphaProfile::Kind::kUniform) {
        // The alpha / rank factor is folded into the strength. For example, strength 0.8 with
        // alpha 8 and rank 16 has a scale of 0.5 and goes to the engine as 0.4. The clamp came
        // before this step, so the product is not clamped again.
        engine_strength = strength * profile.scale;
        spdlog::info("[mflux] LoRA {}: alpha / rank is {}, strength {} goes to the engine as {}", shown,
                     format_decimal(profile.scale), format_decimal(strength), format_decimal(engine_strength));
      } else if (profile.kind == AlphaProfile::Kind::kMixed) {
        // A single strength cannot express a different factor for each layer, so the value is left
        // alone and the log says so.
        spdlog::info("[mflux] LoRA {}: alpha / rank differs from layer to layer, strength {} goes to the engine as it is",
                     shown, format_decimal(strength));
      }
    }
    resolved.push_back({file, engine_strength});
  }
  return resolved;
}

MfluxRunPlace default_mflux_run_place() {
  return {mlx_engine_dir(MlxEngineKind::kImage), core::mac_venv_python_path(mflux_venv_dir()), mflux_run_pid_path(),
          kMfluxTimeLimit};
}

fs::path new_mlx_image_path(const fs::path& folder) {
  // The milliseconds separate the runs of one process and the process id separates processes. Two
  // calls in the same millisecond of one process would get the same name.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return folder / ("mlx-" + std::to_string(ms) + "-" + std::to_string(::getpid()) + ".png");
}

core::Result<nlohmann::ordered_json> run_mflux_image(ImageRunState& state, const MfluxModelFacts& model,
                                                     const MfluxPackSpec& spec, const MfluxRunInputs& inputs,
                                                     const MfluxRunPlace& place) {
  // Checked before anything is created or started. It uses the engine folder of `place`, the same
  // one the model and LoRA paths below are built from.
  if (!mflux_model_installed(place.engine_dir, model.id, spec)) {
    return core::fail(core::ErrorKind::kNotFound,
                      model.name + " is not installed. Install it in the Model Manager first.");
  }
  const fs::path images = core::images_dir();
  std::error_code ec;
  fs::create_directories(images, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "mkdir " + images.string() + ": " + core::error_text(core::os_error(ec)));
  }
  // The output path is fixed here because the child is told where to write and the same path is
  // read back after the run.
  MfluxRunPaths paths{place.engine_dir / std::string(spec.folder), std::nullopt, new_mlx_image_path(images)};
  if (spec.lora) paths.pack_lora = pack_lora_dir(place.engine_dir, spec.lora->repo) / std::string(spec.lora->file);
  const MfluxCommandPlan plan = mflux_command_plan(model, spec, inputs, paths);

  process::ChildCommand command = python::python_command_str(place.python.string());
  for (const std::string& arg : plan.args) command.arg(arg);
  const fs::path cache_root = engine_cache_root(place.engine_dir);
  // Keeps huggingface_hub from going to the network, so the run depends on files already on disk.
  // The two cache settings that follow point the libraries at folders derived from the engine
  // folder.
  command.set_env("HF_HUB_OFFLINE", "1");
  command.set_env("HF_HOME", hf_cache_dir(place.engine_dir).string());
  command.set_env("MFLUX_CACHE_DIR", (cache_root / ".mflux-cache").string());
  // Python otherwise holds back output written to a pipe in blocks, and lines would arrive late.
  command.set_env("PYTHONUNBUFFERED", "1");
  // A child that reads standard input gets end of file at once instead of waiting for input.
  command.stdin_mode = process::Stdio::kNull;
  spdlog::info("{}", plan.log_line);

  core::Status ran;
  // Exceptions from the supervision become an ordinary failure here, so the caller has one error
  // path for them. The command is moved into the call and must not be used afterwards.
  try {
    ran = finish_mflux_run(state, std::move(command), paths.output, plan.steps, place.pid_file, place.time_limit);
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kOther,
                      std::string("The image engine did not report back (") + error.what() + ").");
  }
  if (!ran) return std::unexpected(ran.error());

  std::ifstream in(paths.output, std::ios::binary);
  if (!in) {
    return core::fail(core::ErrorKind::kIo,
                      "read " + paths.output.string() + ": " + core::error_text(core::os_error(errno)));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size comes from the best source there is: the PNG header, then the size that was passed,
  // then the model's default square. An edit may have passed no size at all, which is why the last
  // fallback is needed.
  std::pair<uint32_t, uint32_t> size{model.default_size, model.default_size};
  if (auto read = png_dimensions(paths.output)) {
    size = *read;
  } else if (plan.size) {
    size = *plan.size;
  }
  nlohmann::ordered_json result;
  result["image_base64"] = files::encode_base64(bytes);
  result["width"] = size.first;
  result["height"] = size.second;
  result["steps"] = plan.steps;
  // JSON has no NaN or infinity, so a guidance that is not finite is answered as null. Finite
  // values go through shortest_double, so 4.1 does not appear as 4.099999904632568.
  result["guidance"] = std::isfinite(plan.reported_guidance) ? nlohmann::ordered_json(shortest_double(plan.reported_guidance))
                                                             : nlohmann::ordered_json(nullptr);
  result["output"] = paths.output.string();
  return result;
}

}  // namespace velto::image
