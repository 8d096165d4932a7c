// Handlers of the model-file and graphics-card commands. The blocking ones
// are plain functions, which the dispatcher runs on the blocking pool; an
// exception escaping a body answers "<command> task: <what>".
#pragma once

#include "core/command_table.h"
#include "engine/members.h"

namespace velto::engine {

core::SyncHandler list_bundled_models_handler(EngineMembers members);
core::SyncHandler import_local_model_handler();
core::SyncHandler list_importable_models_handler();
core::SyncHandler delete_bundled_model_handler(EngineMembers members);
core::SyncHandler detect_gpus_handler();
core::SyncHandler trash_model_file_handler(EngineMembers members);
core::TaskHandler pick_gguf_file_handler();
core::SyncHandler sniff_model_files_handler(EngineMembers members);
core::SyncHandler verify_model_files_handler(EngineMembers members);
core::SyncHandler verify_model_files_status_handler();
core::SyncHandler verify_model_files_cancel_handler();
core::SyncHandler sync_custom_model_paths_handler();
core::SyncHandler get_gpu_selection_handler(EngineMembers members);
core::SyncHandler set_gpu_selection_handler(EngineMembers members);

}  // namespace velto::engine
