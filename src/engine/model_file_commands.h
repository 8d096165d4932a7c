// Handlers of the model-file and graphics-card commands. The blocking ones
// are plain functions, which the dispatcher runs on the blocking pool; an
// exception escaping a body answers "<command> task: <what>".
#pragma once

#include "core/command_table.h"

namespace velto::engine {

core::SyncHandler list_bundled_models_handler();
core::SyncHandler import_local_model_handler();
core::SyncHandler list_importable_models_handler();
core::SyncHandler delete_bundled_model_handler();
core::SyncHandler detect_gpus_handler();
core::SyncHandler trash_model_file_handler();
core::TaskHandler pick_gguf_file_handler();
core::SyncHandler sniff_model_files_handler();
core::SyncHandler verify_model_files_handler();
core::SyncHandler verify_model_files_status_handler();
core::SyncHandler verify_model_files_cancel_handler();
core::SyncHandler sync_custom_model_paths_handler();
core::SyncHandler get_gpu_selection_handler();
core::SyncHandler set_gpu_selection_handler();

}  // namespace velto::engine
