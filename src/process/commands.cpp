#include "process/commands.h"

#include "comfy/backend_commands.h"
#include "process/child_process_commands.h"

namespace velto::process {

void register_commands(core::CommandTable& table) {
  register_child_process_commands(table);
  table.add("get_comfy_gpu_status", comfy::get_comfy_gpu_status_handler());
  table.add("set_comfy_gpu_mode", comfy::set_comfy_gpu_mode_handler());
  table.add("set_comfyui_host", comfy::set_comfyui_host_handler());
  table.add("set_comfyui_path", comfy::set_comfyui_path_handler());
  table.add("set_comfyui_port", comfy::set_comfyui_port_handler());
  table.add("set_ollama_host", comfy::set_ollama_host_handler());
  table.add("get_ollama_host", comfy::get_ollama_host_handler());
  table.add("comfyui_last_output", comfy::comfyui_last_output_handler());
  table.add("comfyui_status", comfy::comfyui_status_handler());
  table.add("detect_all_comfyui_installs", comfy::detect_all_comfyui_installs_handler());
  table.add("find_comfyui", comfy::find_comfyui_handler());
  table.add("fix_comfyui_cors", comfy::fix_comfyui_cors_handler());
  table.add("start_comfyui", comfy::start_comfyui_handler());
  table.add("start_ollama", comfy::start_ollama_handler());
  table.add("stop_comfyui", comfy::stop_comfyui_handler());
  table.add("offload_local_models", comfy::offload_local_models_handler());
}

}  // namespace velto::process
