#include "image/upscale.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/paths.h"
#include "image/hub_listing.h"
#include "image/image_catalog.h"
#include "image/image_run.h"
#include "image/memory_checks.h"
#include "image/mflux_engine.h"
#include "image/mflux_run.h"
#include "image/mflux_run_args.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "image/pack_manifest.h"
#include "image/server_runs.h"
#include "image/staged_input.h"
#include "image/upscale_plan.h"
#include "platform/image_decode.h"
#include "python/python_command.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

core::Result<nlohmann::json> refuse(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

bool enlarges(const ImageModel& model) {
  const auto pack = model.pack();
  return pack && pack->family == MfluxFamily::kSeedVr2;
}

core::Result<const ImageModel*> choose_model(const std::optional<std::string>& id) {
  if (id) {
    const ImageModel* model = find_image_model(*id);
    if (model == nullptr || !enlarges(*model)) {
      return core::fail(core::ErrorKind::kNotFound,
                        *id + " does not enhance images. Install SeedVR2 3B in the Model Manager.");
    }
    return model;
  }
  const ImageModel* first = nullptr;
  for (const ImageModel& model : IMAGE_CATALOG) {
    if (!enlarges(model)) continue;
    if (image_model_installed(model)) return &model;
    if (first == nullptr) first = &model;
  }
  if (first == nullptr) return core::fail(core::ErrorKind::kNotFound, "No model that enhances images is in the catalogue.");
  return first;
}

core::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail_os(path.string(), errno);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return core::fail_os(path.string(), EIO);
  return bytes;
}

core::Result<platform::RgbaImage> picture_of(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::decode_picture(*bytes, "");
}

uint64_t unix_millis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

core::Result<nlohmann::json> mlx_upscale(const ImageMembers& members, const UpscaleArgs& args,
                                          const MfluxRunPlace& place) {
  auto chosen = choose_model(args.model);
  if (!chosen) return std::unexpected(chosen.error());
  const ImageModel& model = **chosen;
  if (!members.platform.mac_engines) return refuse(std::string(kMlxMacOnlyText));
  if (members.training_in_progress && members.training_in_progress()) {
    return refuse("A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");
  }
  const uint64_t memory = machine_memory_bytes();
  if (auto refusal = model_memory_check(model.name, model.min_ram_gb, memory)) return refuse(*refusal);
  const std::string not_installed = std::string(model.name) + " is not installed. Install it in the Model Manager first.";
  if (!image_model_installed(model)) return refuse(not_installed);
  auto staged = staged_enhance_input(args.image);
  if (!staged) return std::unexpected(staged.error());
  const uint32_t scale = args.scale.value_or(2);
  if (scale != 2 && scale != 4) return refuse(upscale_scale_text(scale));
  auto picture = picture_of(*staged);
  if (picture) {
    if (auto size = upscale_target_size(picture->width, picture->height, scale)) {
      if (auto refusal = upscale_memory_check(size->width, size->height, scale, memory)) return refuse(*refusal);
    }
  }
  if (server_run_pending(*members.server_runs)) return refuse("The previous image is still finishing. Try again in a moment.");
  auto claim = claim_image_run(*members.run, args.run);
  if (!claim) return refuse(std::string(kImageRunBusyText));

  (void)mlx_unload_model(members.mlx_port, mlx_image_engine_dir());

  const auto pack = model.pack();
  if (!pack || pack->family != MfluxFamily::kSeedVr2) {
    return refuse(std::string(model.name) + " makes pictures and does not enhance them.");
  }
  if (!mflux_model_installed(place.engine_dir, model.id, *pack)) return refuse(not_installed);
  if (!picture) {
    return refuse("The image could not be read (" + core::error_text(picture.error()) +
                  "). Use a PNG, JPG or WebP file.");
  }
  auto size = upscale_target_size(picture->width, picture->height, scale);
  if (!size) return refuse(size.error());

  const fs::path images = core::images_dir();
  std::error_code ec;
  fs::create_directories(images, ec);
  if (ec) return refuse("mkdir " + images.string() + ": " + core::os_error_text(core::os_failure(images.string(), ec)));
  const fs::path output =
      images / ("enhance-" + std::to_string(unix_millis()) + "-" + std::to_string(::getpid()) + ".png");

  const fs::path& engine = place.engine_dir;
  const fs::path model_folder = engine / std::string(pack->folder);
  process::ChildCommand child = python::python_command_str(place.python.string());
  for (std::string& arg : upscale_command_args(pack->family, model_folder.string(), staged->string(), size->target,
                                               args.seed, output.string())) {
    child.arg(std::move(arg));
  }
  child.set_env("HF_HUB_OFFLINE", "1");
  child.set_env("HF_HOME", hf_cache_dir(engine).string());
  child.set_env("MFLUX_CACHE_DIR", (engine_cache_root(engine) / ".mflux-cache").string());
  child.set_env("PYTHONUNBUFFERED", "1");
  child.stdin_mode = process::Stdio::kNull;
  spdlog::info("[mflux] python -m {} --model {} ({}x{} at {}x, to {}x{}{})", mflux_module(pack->family), model_folder.string(),
               picture->width, picture->height, scale, size->width, size->height, ", low-ram");

  try {
    if (auto finished = finish_mflux_run(*members.run, std::move(child), output, 1, place.pid_file, place.time_limit);
        !finished) {
      return std::unexpected(finished.error());
    }
  } catch (const std::exception& error) {
    return refuse("The image engine did not report back (" + std::string(error.what()) + ").");
  }
  auto bytes = read_file(output);
  if (!bytes) return refuse("read " + output.string() + ": " + core::os_error_text(bytes.error()));
  const auto dimensions = png_dimensions(output);
  return nlohmann::json{{"image_base64", files::encode_base64(*bytes)},
                        {"width", dimensions ? dimensions->first : size->width},
                        {"height", dimensions ? dimensions->second : size->height},
                        {"steps", 1},
                        {"output", output.string()}};
}

}  // namespace velto::image
