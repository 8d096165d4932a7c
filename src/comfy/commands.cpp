#include "comfy/commands.h"

namespace velto::comfy {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("comfy_folder_targets"));
  table.add(placeholder("comfy_ws_connect"));
  table.add(placeholder("comfy_ws_disconnect"));
  table.add(placeholder("install_comfyui"));
  table.add(placeholder("install_comfyui_status"));
  table.add(placeholder("cancel_comfyui_install"));
  table.add(placeholder("repair_comfyui_env"));
  table.add(placeholder("update_comfyui"));
  table.add(placeholder("custom_node_log"));
  table.add(placeholder("list_custom_nodes"));
  table.add(placeholder("remove_custom_node"));
  table.add(placeholder("install_custom_node"));
}

}  // namespace velto::comfy
