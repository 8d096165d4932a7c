#include "image/mlx_commands.h"

#include "image/mflux_engine.h"
#include "image/mlx_engine_folders.h"

namespace velto::image {

namespace {

constexpr auto kStatusHealthLimit = std::chrono::milliseconds(500);

std::unexpected<core::Error> refuse(std::string_view text) {
  return core::fail(core::ErrorKind::kUnavailable, std::string(text));
}

}  // namespace

core::Result<nlohmann::json> mlx_start(const ImageMembers& members) {
  if (!members.platform.mac_engines) return refuse(kMlxMacOnlyText);
  return refuse("The image engine server cannot be started by this build.");
}

nlohmann::ordered_json mlx_status(const ImageMembers& members) {
  const auto engine_dir = mlx_image_engine_dir();
  const MlxEngineState state = mlx_engine_state(engine_dir);
  const bool running = mlx_server_running(members.mlx_port);
  nlohmann::json start_error = nullptr;
  if (!running && members.server) {
    if (auto error = mlx_server_start_error(*members.server, members.mlx_port)) start_error = *error;
  }
  nlohmann::json model_loaded = false;
  nlohmann::json model_repo = nullptr;
  nlohmann::json idle_seconds = nullptr;
  if (running) {
    if (auto health = mlx_server_health(members.mlx_port, engine_dir, kStatusHealthLimit)) {
      if (auto it = health->find("model_loaded"); it != health->end() && it->is_boolean()) model_loaded = *it;
      if (auto it = health->find("model_repo"); it != health->end()) model_repo = *it;
      if (auto it = health->find("idle_seconds"); it != health->end()) idle_seconds = *it;
    }
  }
  const bool supported = members.platform.mac_engines;
  nlohmann::ordered_json record;
  record["installed"] = state == MlxEngineState::kReady;
  record["broken"] = state == MlxEngineState::kIncomplete;
  record["appleSilicon"] = supported;
  record["unsupported"] = supported ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kMlxMacOnlyText);
  record["running"] = running;
  record["startError"] = start_error;
  record["port"] = members.mlx_port;
  record["venv"] = mlx_venv_python().string();
  record["modelLoaded"] = model_loaded;
  record["modelRepo"] = model_repo;
  record["idleSeconds"] = idle_seconds;
  record["mfluxInstalled"] = mflux_venv_exists();
  record["mfluxVersion"] = kMfluxVersion;
  return record;
}

core::Result<nlohmann::json> mlx_unload(const ImageMembers& members) {
  return mlx_unload_model(members.mlx_port, mlx_image_engine_dir());
}

core::Result<nlohmann::json> install_mlx_diffusion(const ImageMembers& members) {
  if (!members.platform.mac_engines) return refuse(kMlxMacOnlyText);
  return refuse("The image engine cannot be set up by this build.");
}

nlohmann::ordered_json install_mlx_diffusion_status(const ImageMembers& members) {
  return core::install_progress_json(core::install_snapshot(*members.engine_install.status));
}

}  // namespace velto::image
