#include "image/mlx_install.h"

#include <system_error>
#include <thread>

#include "core/errors.h"
#include "image/diffusers_install.h"
#include "image/enhancer_setup.h"
#include "image/mflux_install.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::unexpected<core::Error> refuse(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

nlohmann::ordered_json reply(std::string_view status, std::optional<std::string_view> id) {
  nlohmann::ordered_json out;
  out["ok"] = true;
  out["status"] = status;
  if (id) out["id"] = *id;
  return out;
}

core::Status create_engine_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(core::os_failure("could not create " + folder.string(), ec));
  return {};
}

// Already installed: takes the slot only to show "complete" to its poller.
nlohmann::ordered_json already_installed(const core::InstallSlot& slot, std::string_view id) {
  if (core::try_begin_install(slot)) core::mark_install_complete(*slot.status, std::string(id) + " already installed");
  return reply("complete", id);
}

}  // namespace

core::Result<nlohmann::ordered_json> install_image_model(const ImageInstallContext& context,
                                                         const nlohmann::json& args) {
  const ImageMembers& m = context.members;
  if (!m.platform.mac_engines) return refuse(std::string(kMlxMacOnlyText));
  const auto found = args.is_object() ? args.find("id") : args.end();
  if (!args.is_object() || found == args.end() || !found->is_string()) return refuse("missing id");
  const std::string id = found->get<std::string>();
  const core::InstallSlot& slot = m.model_install;

  if (context.enhancers.known && context.enhancers.known(id)) {
    if (context.enhancers.installed && context.enhancers.installed(id)) return already_installed(slot, id);
    const bool python = context.enhancers.python_found && context.enhancers.python_found();
    if (!python && core::install_is_running(*context.video_engine_install.status)) {
      return refuse("The video engine is being set up. The prompt enhancer runs on it: wait for it to finish first.");
    }
    TRY(create_engine_folder(context.mflux_engine_dir));
    if (!core::try_begin_install(slot)) return reply("installing", std::nullopt);
    context.starters.enhancer(id);
    return reply("installing", id);
  }

  const ImageModel* model = find_image_model(id);
  if (!model) return refuse("unknown image model id: " + id);

  if (auto pack = model->pack()) {
    if (context.installed(*model)) return already_installed(slot, id);
    TRY(create_engine_folder(context.mflux_engine_dir));
    if (!core::try_begin_install(slot)) return reply("installing", std::nullopt);
    context.starters.mflux(*model, *pack);
    return reply("installing", id);
  }

  if (core::install_is_running(*m.engine_install.status)) {
    return refuse("The image engine is still being set up. Wait for it to finish first.");
  }
  switch (mlx_engine_state(context.image_engine_dir)) {
    case MlxEngineState::kIncomplete:
      return refuse("The image engine is incomplete. Set it up again in the Model Manager.");
    case MlxEngineState::kNotInstalled:
      return refuse("The image engine is not set up yet. Set it up in the Model Manager first.");
    case MlxEngineState::kReady: break;
  }
  if (model->retired) return refuse(std::string(model->name) + " is no longer in the catalogue");
  if (!core::try_begin_install(slot)) return reply("installing", std::nullopt);
  if (context.installed(*model)) {
    core::mark_install_complete(*slot.status, id + " already installed");
    return reply("complete", id);
  }
  context.starters.diffusers(*model);
  return reply("installing", id);
}

nlohmann::ordered_json image_install_status(const ImageMembers& members) {
  return core::install_progress_json(core::install_snapshot(*members.model_install.status));
}

nlohmann::ordered_json cancel_image_install(const ImageMembers& members) {
  const bool model = core::cancel_install(members.model_install);
  const bool engine = core::cancel_install(members.engine_install);
  nlohmann::ordered_json out;
  out["ok"] = true;
  out["cancelled"] = model || engine;
  return out;
}

ImageInstallStarters image_install_threads(const ImageMembers& members, const fs::path& mflux_engine_dir) {
  ImageInstallStarters starters;
  starters.diffusers = [members](const ImageModel& model) {
    DiffusersInstallJob job{members.model_install, &model, HubAccess{}, {}, members.server};
    job.hub.token = members.hf_token;
    std::thread([job] { diffusers_install_thread(job); }).detach();
  };
  starters.mflux = [members, mflux_engine_dir](const ImageModel& model, const MfluxPackSpec& pack) {
    MfluxInstallJob job;
    job.engine_dir = mflux_engine_dir;
    job.preferred_python = members.preferred_python();
    job.model_id = std::string(model.id);
    job.repo_id = std::string(model.repo);
    job.spec = pack;
    job.slot = members.model_install;
    job.hub.token = members.hf_token;
    std::thread([job] { mflux_install_thread(job); }).detach();
  };
  starters.enhancer = [members, mflux_engine_dir](const std::string& id) {
    EnhancerSetupJob job;
    job.engine_dir = mflux_engine_dir;
    job.video.preferred = members.preferred_python();
    job.video.requirements = python::mlx_video_requirements();
    job.entry = find_enhancer(id);
    job.slot = members.model_install;
    job.hub.token = members.hf_token;
    std::thread([job] { enhancer_setup_thread(job); }).detach();
  };
  return starters;
}

}  // namespace velto::image
