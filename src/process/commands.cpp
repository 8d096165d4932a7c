#include "process/commands.h"

#include "process/child_process_commands.h"

namespace velto::process {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  register_child_process_commands(table);
  table.add(placeholder("get_comfy_gpu_status"));
  table.add(placeholder("set_comfy_gpu_mode"));
  table.add(placeholder("set_comfyui_host"));
  table.add(placeholder("set_comfyui_path"));
  table.add(placeholder("set_comfyui_port"));
  table.add(placeholder("set_ollama_host"));
  table.add(placeholder("get_ollama_host"));
  table.add(placeholder("comfyui_last_output"));
  table.add(placeholder("comfyui_status"));
  table.add(placeholder("detect_all_comfyui_installs"));
  table.add(placeholder("find_comfyui"));
  table.add(placeholder("fix_comfyui_cors"));
  table.add(placeholder("start_comfyui"));
  table.add(placeholder("start_ollama"));
  table.add(placeholder("stop_comfyui"));
  table.add(placeholder("offload_local_models"));
}

}  // namespace velto::process
