#include "image/mlx_commands.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "image/image_engine_setup.h"
#include "image/mflux_engine.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server_probe.h"
#include "image/mlx_server_program.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "python/python_command.h"

namespace velto::image {

namespace fs = std::filesystem;

namespace {

constexpr auto kStatusHealthLimit = std::chrono::milliseconds(500);

std::unexpected<core::Error> refuse(std::string_view text) {
  return core::fail(core::ErrorKind::kUnavailable, std::string(text));
}

}  // namespace

core::Result<nlohmann::json> mlx_start(const ImageMembers& members) {
  if (!members.platform.mac_engines) return refuse(kMlxMacOnlyText);
  const fs::path engine_dir = mlx_image_engine_dir();
  switch (mlx_engine_state(engine_dir)) {
    case MlxEngineState::kNotInstalled:
      return refuse("The image engine is not set up yet. Set it up in the Model Manager first.");
    case MlxEngineState::kIncomplete:
      return refuse("The image engine is incomplete. Set it up again in the Model Manager.");
    case MlxEngineState::kReady:
      break;
  }
  const uint16_t port = members.mlx_port;
  const fs::path log_path = engine_dir / "server.log";
  const nlohmann::json answer{{"ok", true}, {"port", port}, {"log", log_path.string()}};
  if (members.server == nullptr) return refuse("The image engine server has no slot in this program.");
  MlxServerSlot& slot = *members.server;
  std::lock_guard hold(slot.mutex);
  check_mlx_server_exit_locked(slot, port);
  if (slot.child) return answer;

  auto token = ensure_mlx_server_token(engine_dir);
  if (!token) return std::unexpected(token.error());
  switch (probe_mlx_port(port, *token)) {
    case PortHolder::kOurs:
      return answer;
    case PortHolder::kOther:
      return refuse("The image engine cannot start because port " + std::to_string(port) +
                    " is used by another program. Quit that program, then try again.");
    case PortHolder::kNothing:
      break;
  }

  if (auto written = core::write_file_atomically(engine_dir / "server.py", MLX_SERVER_PY); !written) {
    return refuse("write server.py: " + core::error_text(written.error()));
  }
  std::error_code ec;
  {
    std::ofstream touch(log_path, std::ios::app | std::ios::binary);
    if (!touch) {
      return refuse("log open: " + core::error_text(core::os_failure("could not open " + log_path.string(), errno)));
    }
  }
  const auto size = fs::file_size(log_path, ec);
  const uint64_t offset = ec ? 0 : static_cast<uint64_t>(size);

  process::ChildCommand command = python::python_command(mlx_venv_python().string());
  command.args = {(engine_dir / "server.py").string()};
  command.set_env("KH_MLX_PORT", std::to_string(port));
  command.set_env("KH_MLX_TOKEN", *token);
  command.set_env("HF_HOME", mlx_engine_cache_dir().string());
  command.set_env("HF_XET_CACHE", mlx_xet_cache_dir().string());
  apply_hf_token_env(command, hf_token(*members.hf_token));
  command.stdin_mode = process::Stdio::kNull;
  command.output_file = log_path;
  auto child = process::spawn_child(command);
  if (!child) return refuse("spawn mlx server: " + core::error_text(child.error()));
  process::assign_to_job_object(child->pid());
  store_mlx_server_child_locked(slot, MlxServerRun{std::move(*child), log_path, offset, engine_dir});
  return answer;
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
  return begin_image_engine_setup(members);
}

nlohmann::ordered_json install_mlx_diffusion_status(const ImageMembers& members) {
  return core::install_progress_json(core::install_snapshot(*members.engine_install.status));
}

}  // namespace velto::image
