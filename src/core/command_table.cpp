/*
 * Holds the fixed list of commands with their run mode and subsystem, and a table that joins each
 * name to its handler. A CommandTable sorts its entries by name_before when it is built, add()
 * files handlers into them, and find() searches them with the same ordering. add() reports nothing
 * itself: unknown names go to problems_, repeats raise a counter, and check_registrations() turns
 * both into a failure. The order of use is therefore construct, add each command or its
 * placeholder, check, then find. add() takes no lock, so registration has to end before other
 * threads call find().
 */
#include "core/command_table.h"

#include <algorithm>
#include <array>

namespace velto::core {
namespace {

// A kInside command accepts only a plain handler; check_registrations refuses a coroutine for it.
// A kTask command accepts either kind: a plain handler when its work blocks, a coroutine when it
// can wait without blocking.
constexpr RunMode kInside = RunMode::kInsideCall;
constexpr RunMode kTask = RunMode::kTask;

// Every command the interface can call: name, run mode, owning subsystem.
// Grouped by subsystem; the handler itself lives where that subsystem's
// register_commands says.
constexpr std::array kCommands = {
    // 1: application core
    CommandSpec{"log_file_path", kInside, 1},
    CommandSpec{"log_reveal", kInside, 1},
    CommandSpec{"open_model_folder", kTask, 1},
    CommandSpec{"log_write", kInside, 1},
    CommandSpec{"show_window", kInside, 1},
    CommandSpec{"is_onboarding_done", kInside, 1},
    CommandSpec{"onboarding_window_open", kInside, 1},
    CommandSpec{"set_onboarding_done", kTask, 1},
    CommandSpec{"exit_app", kInside, 1},
    CommandSpec{"restart_after_update", kInside, 1},
    CommandSpec{"runtime_folder_status", kTask, 1},
    CommandSpec{"set_runtime_folder", kTask, 1},
    CommandSpec{"move_runtime_folder", kTask, 1},
    CommandSpec{"self_migrate_finish", kTask, 1},
    CommandSpec{"self_migrate_stage", kTask, 1},
    CommandSpec{"install_method", kTask, 1},
    CommandSpec{"get_current_time", kInside, 1},
    CommandSpec{"process_list", kInside, 1},
    CommandSpec{"system_info", kInside, 1},
    CommandSpec{"pick_folder", kTask, 1},
    CommandSpec{"screenshot", kTask, 1},
    CommandSpec{"backup_rag_chunks", kInside, 1},
    CommandSpec{"backup_stores", kInside, 1},
    CommandSpec{"restore_rag_chunks", kInside, 1},
    CommandSpec{"restore_stores", kTask, 1},
    CommandSpec{"android_studio_available", kInside, 1},
    CommandSpec{"app_hub_check_installed", kInside, 1},
    CommandSpec{"open_in_android_studio", kInside, 1},
    CommandSpec{"system_health", kTask, 1},
    CommandSpec{"funnel_ping", kTask, 1},
    // 2: process supervision
    CommandSpec{"get_comfy_gpu_status", kInside, 2},
    CommandSpec{"set_comfy_gpu_mode", kInside, 2},
    CommandSpec{"set_comfyui_host", kInside, 2},
    CommandSpec{"set_comfyui_path", kInside, 2},
    CommandSpec{"set_comfyui_port", kInside, 2},
    CommandSpec{"set_ollama_host", kInside, 2},
    CommandSpec{"get_ollama_host", kTask, 2},
    CommandSpec{"comfyui_last_output", kInside, 2},
    CommandSpec{"comfyui_status", kTask, 2},
    CommandSpec{"detect_all_comfyui_installs", kTask, 2},
    CommandSpec{"find_comfyui", kTask, 2},
    CommandSpec{"fix_comfyui_cors", kTask, 2},
    CommandSpec{"start_comfyui", kTask, 2},
    CommandSpec{"start_ollama", kTask, 2},
    CommandSpec{"stop_comfyui", kTask, 2},
    CommandSpec{"kill_process_tree", kTask, 2},
    CommandSpec{"offload_local_models", kTask, 2},
    CommandSpec{"shell_execute", kTask, 2},
    CommandSpec{"shell_execute_cancel", kTask, 2},
    CommandSpec{"shell_task_kill", kTask, 2},
    CommandSpec{"shell_task_list", kTask, 2},
    CommandSpec{"shell_task_start", kTask, 2},
    CommandSpec{"shell_task_status", kTask, 2},
    CommandSpec{"pty_close", kInside, 2},
    CommandSpec{"pty_open", kInside, 2},
    CommandSpec{"pty_resize", kInside, 2},
    CommandSpec{"pty_write", kInside, 2},
    // 3: local inference engine and model files
    CommandSpec{"sync_custom_model_paths", kTask, 3},
    CommandSpec{"engine_key_for", kInside, 3},
    CommandSpec{"bundled_embed_status", kTask, 3},
    CommandSpec{"bundled_engine_status", kTask, 3},
    CommandSpec{"delete_bundled_model", kTask, 3},
    CommandSpec{"import_local_model", kTask, 3},
    CommandSpec{"kv_slot_action", kTask, 3},
    CommandSpec{"list_bundled_models", kTask, 3},
    CommandSpec{"list_importable_models", kTask, 3},
    CommandSpec{"pick_gguf_file", kTask, 3},
    CommandSpec{"start_bundled_embed", kTask, 3},
    CommandSpec{"start_bundled_engine", kTask, 3},
    CommandSpec{"stop_bundled_embed", kTask, 3},
    CommandSpec{"stop_bundled_engine", kTask, 3},
    CommandSpec{"swap_bundled_model", kTask, 3},
    CommandSpec{"get_gpu_selection", kInside, 3},
    CommandSpec{"set_gpu_selection", kInside, 3},
    CommandSpec{"detect_gpus", kTask, 3},
    CommandSpec{"sniff_model_files", kTask, 3},
    CommandSpec{"verify_model_files_cancel", kInside, 3},
    CommandSpec{"verify_model_files_status", kInside, 3},
    CommandSpec{"trash_model_file", kTask, 3},
    CommandSpec{"verify_model_files", kTask, 3},
    // 4: chat backends and local API
    CommandSpec{"lmstudio_cancel_load", kInside, 4},
    CommandSpec{"lmstudio_list_loaded", kTask, 4},
    CommandSpec{"lmstudio_load_model", kTask, 4},
    CommandSpec{"lmstudio_model_context", kTask, 4},
    CommandSpec{"lmstudio_server_status", kTask, 4},
    CommandSpec{"lmstudio_unload_model", kTask, 4},
    CommandSpec{"start_lmstudio_server", kTask, 4},
    CommandSpec{"install_lmstudio", kInside, 4},
    CommandSpec{"install_lmstudio_status", kInside, 4},
    CommandSpec{"install_ollama", kInside, 4},
    CommandSpec{"install_ollama_status", kTask, 4},
    CommandSpec{"local_api_new_token", kInside, 4},
    CommandSpec{"local_api_usage", kInside, 4},
    CommandSpec{"local_api_status", kTask, 4},
    CommandSpec{"start_local_api", kTask, 4},
    CommandSpec{"stop_local_api", kTask, 4},
    CommandSpec{"cancel_model_pull", kInside, 4},
    CommandSpec{"cancel_proxy_call", kInside, 4},
    CommandSpec{"cancel_proxy_stream", kInside, 4},
    CommandSpec{"register_openai_host", kInside, 4},
    CommandSpec{"comfy_upload_image", kTask, 4},
    CommandSpec{"fetch_external", kTask, 4},
    CommandSpec{"fetch_external_bytes", kTask, 4},
    CommandSpec{"ollama_search", kTask, 4},
    CommandSpec{"proxy_localhost", kTask, 4},
    CommandSpec{"proxy_localhost_stream", kTask, 4},
    CommandSpec{"proxy_localhost_stream_chunked", kTask, 4},
    CommandSpec{"pull_model_stream", kTask, 4},
    // 6: downloads and user files
    CommandSpec{"character_photos", kTask, 6},
    CommandSpec{"import_cloud_character", kTask, 6},
    CommandSpec{"export_chats_dialog", kTask, 6},
    CommandSpec{"import_chats_dialog", kTask, 6},
    CommandSpec{"read_chat_attachment", kTask, 6},
    CommandSpec{"save_chat_attachment_dialog", kTask, 6},
    CommandSpec{"write_chat_attachment", kTask, 6},
    CommandSpec{"cancel_cloud_file", kInside, 6},
    CommandSpec{"save_cloud_file_dialog", kTask, 6},
    CommandSpec{"cancel_download", kInside, 6},
    CommandSpec{"clear_download_entry", kInside, 6},
    CommandSpec{"comfy_model_target", kInside, 6},
    CommandSpec{"delete_orphan_download", kInside, 6},
    CommandSpec{"detect_model_path", kInside, 6},
    CommandSpec{"download_progress", kInside, 6},
    CommandSpec{"pause_download", kInside, 6},
    CommandSpec{"remove_image_part", kInside, 6},
    CommandSpec{"set_download_limit", kInside, 6},
    CommandSpec{"check_download_space", kTask, 6},
    CommandSpec{"check_model_sizes", kTask, 6},
    CommandSpec{"delete_comfy_model", kTask, 6},
    CommandSpec{"download_model", kTask, 6},
    CommandSpec{"download_model_to_path", kTask, 6},
    CommandSpec{"find_orphan_downloads", kTask, 6},
    CommandSpec{"lmstudio_model_dir", kTask, 6},
    CommandSpec{"resume_download", kTask, 6},
    CommandSpec{"fs_info", kInside, 6},
    CommandSpec{"fs_list", kInside, 6},
    CommandSpec{"fs_read_bytes", kInside, 6},
    CommandSpec{"fs_whole_computer_forget", kInside, 6},
    CommandSpec{"fs_write", kInside, 6},
    CommandSpec{"fs_read", kTask, 6},
    CommandSpec{"fs_search", kTask, 6},
    CommandSpec{"fs_whole_computer", kTask, 6},
    CommandSpec{"fs_write_bytes", kTask, 6},
    CommandSpec{"save_binary_file_dialog", kTask, 6},
    CommandSpec{"save_text_file_dialog", kTask, 6},
    CommandSpec{"mlx_output_trash", kTask, 6},
    CommandSpec{"trash_comfy_output", kTask, 6},
    // 7: Python environments
    CommandSpec{"check_git_installed", kTask, 7},
    CommandSpec{"install_python", kInside, 7},
    CommandSpec{"install_python_status", kInside, 7},
    CommandSpec{"python_check", kInside, 7},
    // 8: ComfyUI management
    CommandSpec{"comfy_folder_targets", kTask, 8},
    CommandSpec{"comfy_ws_connect", kTask, 8},
    CommandSpec{"comfy_ws_disconnect", kTask, 8},
    CommandSpec{"install_comfyui", kInside, 8},
    CommandSpec{"install_comfyui_status", kInside, 8},
    CommandSpec{"cancel_comfyui_install", kTask, 8},
    CommandSpec{"repair_comfyui_env", kInside, 8},
    CommandSpec{"update_comfyui", kInside, 8},
    CommandSpec{"custom_node_log", kInside, 8},
    CommandSpec{"list_custom_nodes", kTask, 8},
    CommandSpec{"remove_custom_node", kTask, 8},
    CommandSpec{"install_custom_node", kTask, 8},
    // 9: image engines
    CommandSpec{"mlx_upscale", kTask, 9},
    CommandSpec{"hf_token_present", kInside, 9},
    CommandSpec{"set_hf_token", kInside, 9},
    CommandSpec{"install_mlx_diffusion", kTask, 9},
    CommandSpec{"install_mlx_diffusion_status", kTask, 9},
    CommandSpec{"mlx_cutout", kTask, 9},
    CommandSpec{"mlx_generate", kTask, 9},
    CommandSpec{"mlx_generate_cancel", kTask, 9},
    CommandSpec{"mlx_generate_progress", kTask, 9},
    CommandSpec{"mlx_image_cancel_install", kTask, 9},
    CommandSpec{"mlx_image_delete_model", kTask, 9},
    CommandSpec{"mlx_image_install_model", kTask, 9},
    CommandSpec{"mlx_image_install_status", kTask, 9},
    CommandSpec{"mlx_start", kTask, 9},
    CommandSpec{"mlx_status", kTask, 9},
    CommandSpec{"mlx_unload", kTask, 9},
    CommandSpec{"mlx_enhance_prompt", kTask, 9},
    CommandSpec{"mlx_image_models", kTask, 9},
    CommandSpec{"mlx_lora_delete", kTask, 9},
    CommandSpec{"mlx_loras", kTask, 9},
    CommandSpec{"mlx_loras_open_folder", kTask, 9},
    // 10: music and video generation
    CommandSpec{"read_media_file", kInside, 10},
    CommandSpec{"video_generate", kInside, 10},
    CommandSpec{"video_stage_start_image", kInside, 10},
    CommandSpec{"video_stage_voice", kInside, 10},
    CommandSpec{"video_stage_motion_video", kTask, 10},
    CommandSpec{"mlx_music_cancel", kTask, 10},
    CommandSpec{"mlx_music_cancel_install", kTask, 10},
    CommandSpec{"mlx_music_delete", kTask, 10},
    CommandSpec{"mlx_music_generate", kTask, 10},
    CommandSpec{"mlx_music_install", kTask, 10},
    CommandSpec{"mlx_music_install_status", kTask, 10},
    CommandSpec{"mlx_music_progress", kTask, 10},
    CommandSpec{"mlx_music_status", kTask, 10},
    CommandSpec{"video_cancel", kTask, 10},
    CommandSpec{"video_cancel_model_install", kTask, 10},
    CommandSpec{"video_delete_model", kTask, 10},
    CommandSpec{"video_install_mlx", kTask, 10},
    CommandSpec{"video_install_mlx_status", kTask, 10},
    CommandSpec{"video_install_model", kTask, 10},
    CommandSpec{"video_install_model_status", kTask, 10},
    CommandSpec{"video_list_models", kTask, 10},
    CommandSpec{"video_progress", kTask, 10},
    CommandSpec{"video_status", kTask, 10},
    // 11: voice
    CommandSpec{"install_tts", kInside, 11},
    CommandSpec{"install_tts_status", kInside, 11},
    CommandSpec{"install_whisper", kInside, 11},
    CommandSpec{"install_whisper_status", kInside, 11},
    CommandSpec{"installed_piper_voices", kInside, 11},
    CommandSpec{"tts_status", kInside, 11},
    CommandSpec{"download_voice", kTask, 11},
    CommandSpec{"synthesize", kTask, 11},
    CommandSpec{"synthesize_external", kTask, 11},
    CommandSpec{"voice_loop_install_cancel", kInside, 11},
    CommandSpec{"voice_loop_install_status", kInside, 11},
    CommandSpec{"voice_loop_install", kTask, 11},
    CommandSpec{"voice_loop_requirements", kTask, 11},
    CommandSpec{"voice_loop_set_voice", kTask, 11},
    CommandSpec{"voice_loop_start", kTask, 11},
    CommandSpec{"voice_loop_status", kTask, 11},
    CommandSpec{"voice_loop_stop", kTask, 11},
    CommandSpec{"voice_loop_uninstall", kTask, 11},
    CommandSpec{"transcribe", kTask, 11},
    CommandSpec{"whisper_status", kTask, 11},
    // 12: web search, agent tools and credentials
    CommandSpec{"file_read", kInside, 12},
    CommandSpec{"file_write", kInside, 12},
    CommandSpec{"get_chat_workspace_override", kInside, 12},
    CommandSpec{"list_agent_workspaces", kInside, 12},
    CommandSpec{"set_chat_workspace_override", kInside, 12},
    CommandSpec{"validate_workspace_folder", kInside, 12},
    CommandSpec{"execute_code", kTask, 12},
    CommandSpec{"execute_code_cancel", kTask, 12},
    CommandSpec{"oauth_start", kTask, 12},
    CommandSpec{"oauth_wait", kTask, 12},
    CommandSpec{"plugin_rea_fetch", kTask, 12},
    CommandSpec{"plugin_rea_status", kTask, 12},
    CommandSpec{"repo_map", kTask, 12},
    CommandSpec{"install_searxng", kInside, 12},
    CommandSpec{"searxng_status", kInside, 12},
    CommandSpec{"search_status", kTask, 12},
    CommandSpec{"web_search", kTask, 12},
    CommandSpec{"secret_delete", kTask, 12},
    CommandSpec{"secret_get", kTask, 12},
    CommandSpec{"secret_park_delete", kTask, 12},
    CommandSpec{"secret_park_get", kTask, 12},
    CommandSpec{"secret_park_set", kTask, 12},
    CommandSpec{"secret_set", kTask, 12},
    CommandSpec{"web_fetch", kTask, 12},
    // 13: computer use
    CommandSpec{"computer_stop", kInside, 13},
    CommandSpec{"computer_action", kTask, 13},
    CommandSpec{"computer_chat_answer", kTask, 13},
    CommandSpec{"computer_chat_ask", kTask, 13},
    CommandSpec{"computer_guard", kTask, 13},
    CommandSpec{"computer_pause", kTask, 13},
    CommandSpec{"computer_permission_request", kTask, 13},
    CommandSpec{"computer_permission_reset", kTask, 13},
    CommandSpec{"computer_permissions", kTask, 13},
    CommandSpec{"computer_request_attention", kTask, 13},
    CommandSpec{"computer_screen", kTask, 13},
    CommandSpec{"computer_session_allow_app", kTask, 13},
    CommandSpec{"computer_session_begin", kTask, 13},
    CommandSpec{"computer_session_end", kTask, 13},
    CommandSpec{"computer_session_revoke_app", kTask, 13},
    CommandSpec{"computer_session_set_autonomous", kTask, 13},
    CommandSpec{"computer_status", kTask, 13},
    CommandSpec{"computer_surface", kTask, 13},
    CommandSpec{"computer_surface_corner", kTask, 13},
    CommandSpec{"computer_takeover_answer", kTask, 13},
    CommandSpec{"computer_tree", kTask, 13},
    CommandSpec{"computer_watch", kTask, 13},
    CommandSpec{"computer_windows", kTask, 13},
    // 14: remote access
    CommandSpec{"revoke_remote_memory", kInside, 14},
    CommandSpec{"disconnect_remote_device", kTask, 14},
    CommandSpec{"regenerate_remote_token", kTask, 14},
    CommandSpec{"remote_connected_devices", kTask, 14},
    CommandSpec{"remote_qr_code", kTask, 14},
    CommandSpec{"remote_server_status", kTask, 14},
    CommandSpec{"restart_remote_server", kTask, 14},
    CommandSpec{"set_remote_page_title", kTask, 14},
    CommandSpec{"set_remote_permissions", kTask, 14},
    CommandSpec{"start_remote_server", kTask, 14},
    CommandSpec{"start_tunnel", kTask, 14},
    CommandSpec{"stop_remote_server", kTask, 14},
    CommandSpec{"stop_tunnel", kTask, 14},
    CommandSpec{"tunnel_status", kTask, 14},
    // 15: model training
    CommandSpec{"mlx_train_cancel", kTask, 15},
    CommandSpec{"mlx_train_clear", kTask, 15},
    CommandSpec{"mlx_train_progress", kTask, 15},
    CommandSpec{"mlx_train_stage", kTask, 15},
    CommandSpec{"mlx_train_start", kTask, 15},
    CommandSpec{"mlx_train_status", kTask, 15},
    CommandSpec{"character_trainer_status", kInside, 15},
    CommandSpec{"character_training_status", kInside, 15},
    CommandSpec{"clear_training_set", kInside, 15},
    CommandSpec{"install_character_trainer", kInside, 15},
    CommandSpec{"stage_training_image", kInside, 15},
    CommandSpec{"start_character_training", kInside, 15},
    CommandSpec{"cancel_character_training", kTask, 15},
};
// Adding or dropping a row without changing this number stops the build. The test counts rows
// only, so two rows with the same name pass here and come to light in check_registrations.
static_assert(kCommands.size() == 301);

}  // namespace

// The array has static storage, so the span, and the pointers to its rows that a CommandTable
// keeps, stay valid for the whole run. Rows come in subsystem order, not in the table's search
// order.
std::span<const CommandSpec> command_specs() { return kCommands; }

namespace {

// Length first, then bytes: most names differ in length, so most
// comparisons end after one integer test.
bool name_before(std::string_view a, std::string_view b) noexcept {
  // "pty_open" (8 characters) comes before "log_write" (9) although p sorts after l, while
  // "fs_info" and "fs_list", both 7 long, are decided by their bytes. The sort in the constructor
  // and the binary searches in add() and find() must share this one ordering; if one of them used
  // plain alphabetical order, lookups would miss names that are present.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// One function serves every placeholder because it takes the name from the call, not from the
// registration.
void answer_not_available(CallRecord&& call) {
  call.responder.error(not_available_message(call.name));
}

}  // namespace

std::string not_available_message(std::string_view name) {
  // For "web_fetch" this gives "web_fetch is not available in this version yet."
  return std::string(name) + " is not available in this version yet.";
}

// A placeholder counts as a registration like a real handler does, so a command must have one or
// the other: adding both makes check_registrations fail. Being a plain handler, it suits commands
// of either run mode.
Registration placeholder(std::string_view name) {
  return Registration{name, SyncHandler(&answer_not_available), true};
}

// Entries point to their specs instead of copying them, so the array behind specs must outlive the
// table. Each entry starts with a count of 0 and no handler added. If two specs had the same name,
// a search would stop at the first of the two, and the other would keep its count of 0 and make
// check_registrations fail.
CommandTable::CommandTable(std::span<const CommandSpec> specs) {
  entries_.reserve(specs.size());
  // spec must be a reference here: &spec has to point into the caller's array, and the address of
  // a loop copy would dangle after each pass.
  for (const auto& spec : specs) entries_.push_back(Entry{&spec, {}, false, 0});
  // Only the entries move, so the caller's array keeps its own order. The sorted order then holds
  // for good, because add() changes an entry's handler, flag and count but not its name.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return name_before(a.spec->name, b.spec->name);
  });
}

// Handlers added this way are marked as real ones, and they go through the same lookup and
// counting as placeholders.
void CommandTable::add(std::string_view name, CommandHandler handler) {
  add(Registration{name, std::move(handler), false});
}

// Finds the entry by binary search and fills it in place; a name without a spec never creates an
// entry. The registration's name is needed only during this call, since the entry uses the spec's
// name and a problem text holds its own copy.
void CommandTable::add(Registration registration) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), registration.name,
                             [](const Entry& e, std::string_view n) {
                               return name_before(e.spec->name, n);
                             });
  // lower_bound gives the first entry not ordered before the name, which may be a different
  // command, or end() when the name sorts after all entries. The end() test has to come first,
  // because end() must not be dereferenced.
  if (it == entries_.end() || it->spec->name != registration.name) {
    problems_.push_back("The command \"" + std::string(registration.name) +
                        "\" is registered but is not in the command table.");
    return;
  }
  // The first registration wins: the count goes from 0 to 1 and the handler is stored below. A
  // second one raises it to 2 and returns, leaving the first handler and its placeholder flag in
  // place, and the count of 2 is what check_registrations later sees.
  if (++it->registrations > 1) return;  // reported by check_registrations
  it->handler = std::move(registration.handler);
  it->is_placeholder = registration.is_placeholder;
}

// Reports the first problem found, not a list, so a table with several problems shows them one at
// a time. Unknown names come first, in the order they were added; the entries follow in search
// order, shortest names first. Nothing is changed, so it can be called again after further add()
// calls.
Status CommandTable::check_registrations() const {
  // An unknown name has no entry to count it in, so the loop below could not notice it; problems_
  // is its only trace.
  if (!problems_.empty()) return fail(ErrorKind::kInvalidArgument, problems_.front());
  for (const auto& entry : entries_) {
    const std::string name(entry.spec->name);
    // Commands that have no real handler yet need an explicit placeholder; without one the count
    // stays 0 and the check fails here.
    if (entry.registrations == 0) {
      return fail(ErrorKind::kInvalidArgument,
                  "The command \"" + name + "\" has no handler and no placeholder.");
    }
    if (entry.registrations > 1) {
      return fail(ErrorKind::kInvalidArgument,
                  "The command \"" + name + "\" is registered more than once.");
    }
    // Calling a coroutine handler only yields an awaitable that still has to be run, which does
    // not fit a command answered inside the call. Registering "pty_close" through task_command
    // fails here, while "web_fetch", a kTask command, passes with either kind. This test comes
    // after the count tests, so the handler it looks at is the one from the entry's single
    // registration.
    if (entry.spec->mode == RunMode::kInsideCall &&
        std::holds_alternative<TaskHandler>(entry.handler)) {
      return fail(ErrorKind::kInvalidArgument,
                  "The command \"" + name +
                      "\" runs inside the call but was registered with a coroutine handler.");
    }
  }
  return {};
}

// Looks at the name only, not at the count: a command that was never added still yields its entry,
// with the handler it was constructed with. A successful check_registrations() beforehand rules
// that case out. The pointer refers to an element of entries_, which add() fills without growing,
// so later add() calls do not invalidate it.
const CommandTable::Entry* CommandTable::find(std::string_view name) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) {
                               return name_before(e.spec->name, n);
                             });
  // An unknown name usually lands on a neighbour, so the names must be compared. Searching for
  // "fs_open" in the full command list stops at "fs_read", the next name of 7 characters, and the
  // comparison turns that into null. Callers have to handle null for names that have no spec.
  if (it == entries_.end() || it->spec->name != name) return nullptr;
  return &*it;
}

}  // namespace velto::core
