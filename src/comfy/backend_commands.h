// The command handlers of the ComfyUI and Ollama supervision, registered by
// the process subsystem's command list. Task-mode bodies run on the blocking
// pool; a body that throws answers "<command> task: <what went wrong>".
#pragma once

#include "comfy/members.h"
#include "core/command_table.h"

namespace velto::comfy {

core::SyncHandler set_comfyui_port_handler(ComfyMembers members);
core::SyncHandler set_comfyui_host_handler(ComfyMembers members);
core::SyncHandler set_ollama_host_handler(ComfyMembers members);
core::SyncHandler get_ollama_host_handler(ComfyMembers members);
core::SyncHandler set_comfyui_path_handler(ComfyMembers members);
core::SyncHandler set_comfy_gpu_mode_handler(ComfyMembers members);
core::SyncHandler get_comfy_gpu_status_handler(ComfyMembers members);
core::SyncHandler comfyui_last_output_handler(ComfyMembers members);
core::SyncHandler find_comfyui_handler();
core::SyncHandler detect_all_comfyui_installs_handler();
core::SyncHandler comfyui_status_handler(ComfyMembers members);
core::SyncHandler start_ollama_handler(ComfyMembers members);
core::SyncHandler start_comfyui_handler(ComfyMembers members);
core::SyncHandler stop_comfyui_handler(ComfyMembers members);
core::SyncHandler fix_comfyui_cors_handler(ComfyMembers members);
core::SyncHandler offload_local_models_handler(ComfyMembers members);

}  // namespace velto::comfy
