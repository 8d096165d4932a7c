// mlx_generate: the common refusals, the MLX image server path and the mflux
// path.
#include "image/mlx_generate.h"

#include <utility>

#include <boost/beast/http/status.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "image/image_catalog.h"
#include "image/lora_folder.h"
#include "image/memory_checks.h"
#include "image/mflux_run.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "image/staged_input.h"
#include "net/http_client.h"

namespace velto::image {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxEditImages = 10;
constexpr std::string_view kEditGoneText = "The image to edit is no longer on disk. Add it again.";

core::Result<nlohmann::json> refuse(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

std::string name_of(const ImageModel& model) { return std::string(model.name); }

nlohmann::json json_float(float value) {
  if (!std::isfinite(value)) return nullptr;
  return shortest_double(value);
}

// Forgets the server picture's entry when the command ends.
class ServerRunTicket {
 public:
  ServerRunTicket(ServerRuns& runs, std::optional<std::string> run_id)
      : runs_(runs), ticket_(register_server_run(runs, std::move(run_id))) {}
  ~ServerRunTicket() { forget_server_run(runs_, ticket_); }
  ServerRunTicket(const ServerRunTicket&) = delete;
  ServerRunTicket& operator=(const ServerRunTicket&) = delete;
  bool cancelled() const { return server_run_cancelled(runs_, ticket_); }

 private:
  ServerRuns& runs_;
  uint64_t ticket_;
};

std::string http_status_text(int status) {
  const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(static_cast<unsigned>(status)));
  std::string text = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") text += " " + std::string(reason.data(), reason.size());
  return text;
}

// Stores the server's picture in the images folder; a failure only loses
// "output" and is told on standard error.
void store_server_picture(nlohmann::json& reply) {
  auto image = reply.find("image_base64");
  if (image == reply.end() || !image->is_string()) return;
  std::string reason;
  auto bytes = files::decode_base64(image->get_ref<const std::string&>());
  const fs::path folder = core::images_dir();
  if (!bytes) {
    reason = "decode: " + core::error_text(bytes.error());
  } else {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      reason = "mkdir " + folder.string() + ": " + core::error_text(core::os_error(ec));
    } else {
      const fs::path file = new_mlx_image_path(folder);
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      const int open_error = out ? 0 : errno;
      if (out) out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
      if (out && out.flush()) {
        reply["output"] = file.string();
        return;
      }
      reason = "write " + file.string() + ": " + core::error_text(core::os_error(open_error != 0 ? open_error : EIO));
    }
  }
  std::fprintf(stderr, "[MLX] could not persist the render (%s), the gallery entry stays session-only\n",
               reason.c_str());
  std::fflush(stderr);
}

core::Result<nlohmann::json> server_generate(const ImageMembers& members, const ImageModel& model,
                                             const GenerateArgs& args) {
  if (!args.images.empty()) return refuse(name_of(model) + " cannot edit an image. Pick Qwen-Image 2.1 for Edit.");
  if (!args.loras.empty()) {
    return refuse(name_of(model) +
                  " takes no LoRA. Turn the LoRA stack off, or pick one of the quantized MLX models.");
  }
  if (image_run_in_progress(*members.run)) return refuse(std::string(kImageRunBusyText));
  if (!image_model_installed(model)) {
    return refuse(name_of(model) + " is not installed. Install it in the Model Manager first.");
  }
  if (!mlx_server_running(members.mlx_port)) {
    if (auto reason = mlx_server_start_error(*members.server, members.mlx_port)) return refuse(*reason);
  }
  pin_clean_snapshot(model);

  ServerRunTicket ticket(*members.server_runs, args.run);
  const bool local_files_only = image_model_installed(model);
  nlohmann::ordered_json body;
  body["prompt"] = args.prompt;
  body["negative_prompt"] = args.negative_prompt ? nlohmann::ordered_json(*args.negative_prompt) : nullptr;
  body["steps"] = args.steps.value_or(model.steps);
  body["seed"] = args.seed ? nlohmann::ordered_json(*args.seed) : nullptr;
  body["width"] = args.width.value_or(model.default_size);
  body["height"] = args.height.value_or(model.default_size);
  body["model_repo"] = model.repo;
  body["dtype"] = model.dtype;
  const auto variant = fp16_variant_for(model);
  body["variant"] = variant ? nlohmann::ordered_json(*variant) : nullptr;
  body["guidance"] = json_float(model.guidance);
  body["cfg_param"] = model.cfg_argument;
  body["disable_safety_checker"] = model.disable_safety_checker;
  body["local_files_only"] = local_files_only;

  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(members.mlx_port) + "/generate";
  request.total_timeout = 900s;
  request.accept_compressed = false;
  request.headers.push_back({"Content-Type", "application/json"});
  if (auto token = mlx_server_token(mlx_image_engine_dir())) {
    request.headers.push_back({"Authorization", "Bearer " + *token});
  }
  request.body = body.dump();
  auto response = net::http_call(request);
  if (!response) {
    if (auto reason = mlx_server_start_error(*members.server, members.mlx_port)) return refuse(*reason);
    return core::fail(core::ErrorKind::kUnavailable, "mlx unreachable: " + core::error_text(response.error()));
  }
  const int status = response->head.status;
  if (status < 200 || status > 299) {
    if (ticket.cancelled()) return core::fail(core::ErrorKind::kCancelled, std::string(kImageCancelledText));
    return core::fail(core::ErrorKind::kOther, "HTTP " + http_status_text(status) + ": " + response->body);
  }
  nlohmann::json reply = core::parse_json_bounded(response->body);
  if (reply.is_discarded()) {
    return core::fail(core::ErrorKind::kOther, "error decoding response body: the answer is not JSON");
  }
  if (ticket.cancelled()) return core::fail(core::ErrorKind::kCancelled, std::string(kImageCancelledText));
  if (!reply.is_object()) return reply;
  store_server_picture(reply);
  reply["guidance"] = json_float(model.guidance);
  return reply;
}

// A staged edit input: a regular file inside the staged-input folder.
std::optional<fs::path> staged_file(const std::string& path) {
  auto file = canonical_staged_path(path);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  return file;
}

core::Result<std::vector<fs::path>> resolve_edit_images(const std::vector<std::string>& images) {
  std::vector<fs::path> resolved;
  for (const std::string& image : images) {
    auto file = staged_file(image);
    if (!file) return core::fail(core::ErrorKind::kNotFound, std::string(kEditGoneText));
    resolved.push_back(std::move(*file));
  }
  return resolved;
}

core::Result<nlohmann::json> mflux_generate(const ImageMembers& members, const ImageModel& model,
                                            const MfluxPackSpec& spec, const GenerateArgs& args) {
  MfluxRunInputs inputs;
  if (!args.images.empty()) {
    if (spec.family != MfluxFamily::kQwen21) {
      return refuse(name_of(model) + " cannot edit an image. Pick Qwen-Image 2.1 for Edit.");
    }
    if (args.images.size() > kMaxEditImages) {
      return refuse(name_of(model) + " takes at most " + std::to_string(kMaxEditImages) + " images in one edit.");
    }
    inputs.images = TRY(resolve_edit_images(args.images));
  }
  if (auto refusal = edit_memory_check(static_cast<uint32_t>(inputs.images.size()), args.resolution.value_or(1024),
                                       model.size_gb, machine_memory_bytes())) {
    return refuse(*refusal);
  }
  if (args.mask) {
    if (inputs.images.empty()) return refuse("A mask needs the image it was painted on. Add the image again.");
    auto mask = staged_file(*args.mask);
    if (!mask) return refuse("The mask is no longer on disk. Paint it again.");
    inputs.mask = std::move(*mask);
  }
  if (args.strength && std::isfinite(*args.strength)) {
    const float strength = std::max(*args.strength, 0.05f);
    if (!inputs.images.empty() && *args.strength < 1.0f) inputs.strength = strength;
  }
  inputs.loras = TRY(resolve_mflux_loras(args.loras, spec, model.name, mlx_loras_dir()));
  if (server_run_pending(*members.server_runs)) {
    return refuse("The previous image is still finishing. Try again in a moment.");
  }
  auto claim = claim_image_run(*members.run, args.run);
  if (!claim) return refuse(std::string(kImageRunBusyText));
  (void)mlx_unload_model(members.mlx_port, mlx_image_engine_dir());

  inputs.prompt = args.prompt;
  inputs.negative_prompt = args.negative_prompt;
  inputs.steps = args.steps;
  inputs.seed = args.seed;
  inputs.width = args.width;
  inputs.height = args.height;
  inputs.guidance = args.guidance;
  inputs.resolution = args.resolution;
  const MfluxModelFacts facts{std::string(model.id), std::string(model.name), model.steps, model.guidance,
                              model.default_size};
  auto result = run_mflux_image(*members.run, facts, spec, inputs);
  if (!result) return std::unexpected(result.error());
  return nlohmann::json(*result);
}

}  // namespace

core::Result<nlohmann::json> mlx_generate(const ImageMembers& members, const GenerateArgs& args) {
  const ImageModel* found = args.model ? find_image_model(*args.model) : nullptr;
  const ImageModel& model = found != nullptr ? *found : IMAGE_CATALOG.front();
  if (!members.platform.mac_engines) return core::fail(core::ErrorKind::kUnavailable, std::string(kMlxMacOnlyText));
  const std::optional<MfluxPackSpec> pack = model.pack();
  if (pack && pack->family == MfluxFamily::kSeedVr2) {
    return refuse(name_of(model) + " enhances pictures and makes none from a prompt. Open Enhance Image to use it.");
  }
  if (members.music_busy && members.music_busy()) {
    return refuse("A track is being made on this Mac. Wait for it to finish, then make the image.");
  }
  if (members.training_in_progress && members.training_in_progress()) {
    return refuse("A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");
  }
  if (auto refusal = model_memory_check(model.name, model.min_ram_gb, machine_memory_bytes())) return refuse(*refusal);
  if (!pack) return server_generate(members, model, args);
  return mflux_generate(members, model, *pack, args);
}

}  // namespace velto::image
