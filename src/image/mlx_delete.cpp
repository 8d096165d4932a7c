#include "image/mlx_delete.h"

#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "core/fs_utils.h"
#include "image/hub_listing.h"
#include "image/image_catalog.h"
#include "image/pack_manifest.h"
#include "image/snapshot_check.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::unexpected<core::Error> refuse(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

bool on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

core::Status remove_folder(const fs::path& folder, std::string_view id) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return core::fail(core::ErrorKind::kIo, "delete " + std::string(id) + ": " + core::error_text(core::os_error(ec)));
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

nlohmann::ordered_json deleted(std::string_view id) {
  nlohmann::ordered_json reply;
  reply["ok"] = true;
  reply["id"] = id;
  return reply;
}

std::string not_installed(std::string_view id) { return std::string(id) + " is not installed"; }

core::Result<nlohmann::ordered_json> delete_diffusers(const ImageDeleteContext& context, const ImageModel& model) {
  const fs::path repo = hub_repo_dir(model.repo, context.image_engine_dir);
  if (!on_disk(repo)) return core::fail(core::ErrorKind::kNotFound, not_installed(model.id));
  TRY(remove_folder(repo, model.id));
  const fs::path xet = context.image_engine_dir / "cache" / "xet";
  const uint64_t freed = core::dir_size(xet);
  remove_quietly(xet);
  nlohmann::ordered_json reply = deleted(model.id);
  reply["freedCacheBytes"] = freed;
  return reply;
}

core::Result<nlohmann::ordered_json> delete_mflux(const ImageDeleteContext& context, const ImageModel& model,
                                                  const MfluxPackSpec& pack) {
  const fs::path folder = context.mflux_engine_dir / std::string(pack.folder);
  std::vector<std::string> others = list_pack_users(folder);
  std::erase(others, std::string(model.id));
  const fs::path marker = pack_user_marker_path(folder, model.id);
  const bool has_folder = on_disk(folder);
  const bool has_marker = on_disk(marker);
  if ((has_folder && !has_marker && !others.empty()) || (!has_folder && !has_marker)) {
    return core::fail(core::ErrorKind::kNotFound, not_installed(model.id));
  }
  remove_quietly(marker);
  if (pack.lora) remove_quietly(pack_lora_dir(context.mflux_engine_dir, pack.lora->repo));
  if (others.empty() && has_folder) TRY(remove_folder(folder, model.id));
  remove_quietly(hf_cache_dir(context.mflux_engine_dir) / "xet");
  return deleted(model.id);
}

core::Result<nlohmann::ordered_json> delete_enhancer(const ImageDeleteContext& context, std::string_view id) {
  const fs::path folder = context.mflux_engine_dir / std::string(id);
  if (!on_disk(folder)) return core::fail(core::ErrorKind::kNotFound, not_installed(id));
  TRY(remove_folder(folder, id));
  remove_quietly(hf_cache_dir(context.mflux_engine_dir) / "xet");
  return deleted(id);
}

}  // namespace

core::Result<nlohmann::ordered_json> delete_image_model(const ImageDeleteContext& context, const nlohmann::json& args) {
  const auto found = args.is_object() ? args.find("id") : args.end();
  if (!args.is_object() || found == args.end() || !found->is_string()) return refuse("missing id");
  const std::string id = found->get<std::string>();
  const ImageModel* model = find_image_model(id);
  const bool enhancer = !model && context.enhancers.known && context.enhancers.known(id);
  if (!model && !enhancer) return refuse("unknown image model id: " + id);
  if (core::install_is_running(*context.model_install.status) ||
      core::install_is_running(*context.engine_install.status)) {
    return refuse("An install is running. Wait for it to finish first.");
  }
  const bool running = context.run_in_progress && context.run_in_progress();
  if (enhancer) {
    if (running) return refuse("A run is under way. Wait for it to finish before deleting the model.");
    return delete_enhancer(context, id);
  }
  if (auto pack = model->pack()) {
    if (running) return refuse("An image is being generated. Wait for it to finish before deleting the model.");
    return delete_mflux(context, *model, *pack);
  }
  return delete_diffusers(context, *model);
}

}  // namespace velto::image
