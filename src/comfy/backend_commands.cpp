/*
 * Turns the supervision functions into command handlers. Each factory pairs a small lambda with
 * descriptors that say where its parameters come from: named ones from the caller's arguments, the
 * bound one from the members given at registration. The lambdas hold almost no logic and pass on
 * the reply of the function they call. Setters and plain reads are called directly, while work
 * that may block or throw goes through guarded_task with the command's own prefix.
 */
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
#include "core/task_guard.h"

namespace velto::comfy {

namespace {

using core::CommandAnswer;
using State = comfy::ComfyMembers;

using core::guarded_task;

}  // namespace

// The descriptors follow the order of the lambda's parameters, here port and then state; a new
// parameter needs its descriptor at the same position. Port 0 is refused by the setter, not here.
core::SyncHandler set_comfyui_port_handler(ComfyMembers members) {
  return core::sync_command([](uint16_t port, State state) { return set_comfyui_port(state, port); },
                            core::named<uint16_t>("port"), core::bound(members));
}

// This can change the port too: "nas:8189" stores host "nas" and port 8189.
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
      [](State state) { return guarded_task("get_ollama_host task: ", [&] { return get_ollama_host(state); }); },
      core::bound(members));
}

// The path in the reply is the resolved folder, so a caller should show that one rather than its
// own input.
core::SyncHandler set_comfyui_path_handler(ComfyMembers members) {
  return core::sync_command([](std::string path, State state) { return set_comfyui_path(state, path); },
                            core::named<std::string>("path"), core::bound(members));
}

// Has no refusal: text that names neither "cpu" nor "gpu" selects auto.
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

// Needs no members, because the search takes nothing from the shared state handed to the other
// handlers.
core::SyncHandler find_comfyui_handler() {
  return core::sync_command([] { return guarded_task("find_comfyui task: ", [] { return find_comfyui(); }); });
}

// A failed scan answers an empty array instead of an error, so the caller gets a list in both
// cases. The spelled-out return type is needed because the two branches may otherwise deduce
// different types.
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
      [](State state) { return guarded_task("comfyui_status task: ", [&] { return comfyui_status(state); }); },
      core::bound(members));
}

core::SyncHandler start_ollama_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded_task("start_ollama task: ", [&] { return start_ollama(state); }); },
      core::bound(members));
}

core::SyncHandler start_comfyui_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded_task("start_comfyui task: ", [&] { return start_comfyui_process(state); }); },
      core::bound(members));
}

core::SyncHandler stop_comfyui_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded_task("stop_comfyui task: ", [&] { return stop_comfyui_process(state); }); },
      core::bound(members));
}

core::SyncHandler fix_comfyui_cors_handler(ComfyMembers members) {
  return core::sync_command(
      [](State state) { return guarded_task("fix_comfyui_cors task: ", [&] { return fix_comfyui_cors(state); }); },
      core::bound(members));
}

core::SyncHandler offload_local_models_handler(ComfyMembers members) {
  return core::sync_command(
      [](std::optional<bool> include, State state) {
        // A missing "includeComfyui" counts as true, so ComfyUI is left out just when the caller
        // sends false.
        return guarded_task("offload_local_models task: ",
                       [&] { return release_local_backends(state, include.value_or(true)); });
      },
      core::optional_named<bool>("includeComfyui"), core::bound(members));
}

}  // namespace velto::comfy
