// The command handlers of the ComfyUI and Ollama supervision, registered by
// the process subsystem's command list. Task-mode bodies run on the blocking
// pool; a body that throws answers "<command> task: <what went wrong>".
#pragma once

#include "core/command_table.h"

namespace velto::comfy {

core::SyncHandler set_comfyui_port_handler();
core::SyncHandler set_comfyui_host_handler();
core::SyncHandler set_ollama_host_handler();
core::SyncHandler get_ollama_host_handler();
core::SyncHandler set_comfyui_path_handler();
core::SyncHandler set_comfy_gpu_mode_handler();
core::SyncHandler get_comfy_gpu_status_handler();
core::SyncHandler comfyui_last_output_handler();
core::SyncHandler find_comfyui_handler();
core::SyncHandler detect_all_comfyui_installs_handler();
core::SyncHandler comfyui_status_handler();
core::SyncHandler start_ollama_handler();
core::SyncHandler start_comfyui_handler();
core::SyncHandler stop_comfyui_handler();
core::SyncHandler fix_comfyui_cors_handler();
core::SyncHandler offload_local_models_handler();

}  // namespace velto::comfy
