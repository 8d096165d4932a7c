#include "comfy/commands.h"

#include "comfy/backend_commands.h"
#include "comfy/folder_targets.h"
#include "comfy/job_commands.h"
#include "comfy/node_pack_commands.h"
#include "comfy/ws_bridge.h"
#include "core/command_handler.h"
#include "core/task_guard.h"

namespace velto::comfy {

void register_commands(core::CommandTable& table, ComfyMembers members) {
  table.add("get_comfy_gpu_status", get_comfy_gpu_status_handler(members));
  table.add("set_comfy_gpu_mode", set_comfy_gpu_mode_handler(members));
  table.add("set_comfyui_host", set_comfyui_host_handler(members));
  table.add("set_comfyui_path", set_comfyui_path_handler(members));
  table.add("set_comfyui_port", set_comfyui_port_handler(members));
  table.add("set_ollama_host", set_ollama_host_handler(members));
  table.add("get_ollama_host", get_ollama_host_handler(members));
  table.add("comfyui_last_output", comfyui_last_output_handler(members));
  table.add("comfyui_status", comfyui_status_handler(members));
  table.add("detect_all_comfyui_installs", detect_all_comfyui_installs_handler());
  table.add("find_comfyui", find_comfyui_handler());
  table.add("fix_comfyui_cors", fix_comfyui_cors_handler(members));
  table.add("start_comfyui", start_comfyui_handler(members));
  table.add("start_ollama", start_ollama_handler(members));
  table.add("stop_comfyui", stop_comfyui_handler(members));
  table.add("offload_local_models", offload_local_models_handler(members));
  table.add("comfy_folder_targets", core::sync_command(
                                         [](ComfyMembers state) {
                                           return core::guarded_task("comfy_folder_targets task: ",
                                                                     [&] { return comfy_folder_targets(state); });
                                         },
                                         core::bound(members)));
  table.add("comfy_ws_connect", core::task_command(
                                    [](std::string client_id, core::Caller caller,
                                       ComfyMembers state) -> boost::asio::awaitable<core::Status> {
                                      std::string host = state.comfyui_host.snapshot();
                                      uint16_t port = state.comfyui_port.snapshot();
                                      co_return co_await comfy_ws_connect(std::move(host), port, std::move(client_id),
                                                                          std::move(caller.events));
                                    },
                                    core::named<std::string>("clientId"), core::caller(), core::bound(members)));
  table.add("comfy_ws_disconnect", core::task_command([]() -> boost::asio::awaitable<void> {
              comfy_ws_disconnect();
              co_return;
            }));
  table.add("install_comfyui", core::sync_command(&install_comfyui_body,
                                                  core::optional_named<std::string>("installPath"),
                                                  core::bound(members)));
  table.add("install_comfyui_status", core::sync_command(&install_comfyui_status_body, core::bound(members)));
  table.add("cancel_comfyui_install", core::sync_command(&cancel_comfyui_install_body, core::bound(members)));
  table.add("repair_comfyui_env", core::sync_command(&repair_comfyui_env_body, core::bound(members)));
  table.add("update_comfyui", core::sync_command(&update_comfyui_body, core::bound(members)));
  register_node_pack_commands(table, members);
}

}  // namespace velto::comfy
