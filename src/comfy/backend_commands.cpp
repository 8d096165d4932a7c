#include "comfy/backend_commands.h"

#include <exception>
#include <functional>

#include "comfy/backend_settings.h"
#include "comfy/comfy_detect.h"
#include "comfy/comfy_process.h"
#include "comfy/comfy_status.h"
#include "comfy/cors_fix.h"
#include "backends/ollama_start.h"
#include "comfy/release_backends.h"
#include "comfy/members.h"
#include "core/command_handler.h"

namespace velto::comfy {

namespace {

using core::CommandAnswer;
using State = comfy::ComfyMembers;

// Runs a blocking body; an escaping exception becomes "<task> task: <what>".
template <typename Body>
CommandAnswer guarded(std::string_view task, Body&& body) {
  try {
    return core::to_answer(body());
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(task) + " task: " + failure.what());
  }
}

}  // namespace

core::SyncHandler set_comfyui_port_handler(ComfyMembers members) {
  return core::sync_command([](uint16_t port, State state) { return set_comfyui_port(state, port); },
                            core::named<uint16_t>("port"), core::bound(members));
}

core::SyncHandler set_comfyui_host_handler(ComfyMembers members) {
  return core::sync_command([](std::string host, State state) { return set_comfyui_host(state, host); },
                            core::named<std::string>("host"), core::bound(members));
}

core::SyncHandler set_ollama_host_handler(ComfyMembers members) {
  return core::sync_command([](std::string host, State state) { return set_ollama_host(state, host); },
                            core::named<std::string>("host"), core::bound(members));
}

core::SyncHandler get_ollama_host_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded("get_ollama_host", [&] { return get_ollama_host(state); }); },
      core::bound(members));
}

core::SyncHandler set_comfyui_path_handler(ComfyMembers members) {
  return core::sync_command([](std::string path, State state) { return set_comfyui_path(state, path); },
                            core::named<std::string>("path"), core::bound(members));
}

core::SyncHandler set_comfy_gpu_mode_handler(ComfyMembers members) {
  return core::sync_command([](std::string mode, State state) { return set_comfy_gpu_mode(state, mode); },
                            core::named<std::string>("mode"), core::bound(members));
}

core::SyncHandler get_comfy_gpu_status_handler(ComfyMembers members) {
  return core::sync_command([](State state) { return get_comfy_gpu_status(state); }, core::bound(members));
}

core::SyncHandler comfyui_last_output_handler(ComfyMembers members) {
  return core::sync_command([](State state) { return comfyui_last_output(state); }, core::bound(members));
}

core::SyncHandler find_comfyui_handler() {
  return core::sync_command([] { return guarded("find_comfyui", [] { return find_comfyui(); }); });
}

core::SyncHandler detect_all_comfyui_installs_handler() {
  return core::sync_command([]() -> nlohmann::ordered_json {
    try {
      return installs_json(detect_all_comfyui_installs());
    } catch (const std::exception&) {
      return nlohmann::ordered_json::array();
    }
  });
}

core::SyncHandler comfyui_status_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded("comfyui_status", [&] { return comfyui_status(state); }); },
      core::bound(members));
}

core::SyncHandler start_ollama_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded("start_ollama", [&] { return start_ollama(state); }); },
      core::bound(members));
}

core::SyncHandler start_comfyui_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded("start_comfyui", [&] { return start_comfyui_process(state); }); },
      core::bound(members));
}

core::SyncHandler stop_comfyui_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded("stop_comfyui", [&] { return stop_comfyui_process(state); }); },
      core::bound(members));
}

core::SyncHandler fix_comfyui_cors_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded("fix_comfyui_cors", [&] { return fix_comfyui_cors(state); }); },
      core::bound(members));
}

core::SyncHandler offload_local_models_handler(ComfyMembers members) {
  return core::sync_command(
      [](std::optional<bool> include, State state) {
        return guarded("offload_local_models",
                       [&] { return release_local_backends(state, include.value_or(true)); });
      },
      core::optional_named<bool>("includeComfyui"), core::bound(members));
}

}  // namespace velto::comfy
