// The backend's command map: every command the backend's table names, with
// the arguments it reads and the answer it gives. `backendCall` takes its
// command name and argument object from here, so a misspelt name or a wrong
// argument shape fails the type check instead of reaching the backend.
//
// Arguments are one object with camelCase keys. An optional argument may be
// left out or sent as null; the backend reads both as "not given". A command
// without arguments takes no object, or an empty one. Answers are typed as
// far as the backend promises a shape; `unknown` where the caller has to
// check what came back.
import type { ShellChannel } from "./shell";

/** A command that reads no arguments. */
export type NoArgs = Record<string, never>;

/**
 * Arguments the backend does not type yet: the command is not built, and the
 * interface does not call it. Its builder narrows the entry.
 */
export type LooseArgs = Record<string, unknown>;

/** An optional argument: absent or null means "not given". */
type Opt<T> = T | null;

/** The user's engine settings sent with a start or a switch (unknown members are ignored). */
export interface EngineTuningArg {
  ctx?: number;
  flashAttn?: string;
  cacheTypeK?: string;
  cacheTypeV?: string;
  threads?: number;
  gpuLayers?: number;
  mlock?: boolean;
  noMmap?: boolean;
}

export interface GpuSelectionArg {
  vendor: string;
  indices: number[];
}

export interface SniffRequestArg {
  folder: string;
  name: string;
}

export interface VerifyFileRequestArg {
  filename: string;
  destDir?: Opt<string>;
  expectedBytes?: Opt<number>;
  subfolder?: Opt<string>;
  url?: Opt<string>;
  sha256?: Opt<string>;
}

/** A lane of the local API: requests whose model starts with the prefix go to the base. */
export type UpstreamArg = { lane_prefix: string; base: string } | [lanePrefix: string, base: string];

/** The folder a file command works in: the chat's working folder unless a path says otherwise. */
interface FsPlace {
  path: string;
  chatId?: Opt<string>;
  workingDirectory?: Opt<string>;
}

/** A file chosen in a save dialog: its path, or null when the user cancelled. */
type SavedPath = string | null;

/** What an install start answers. */
interface InstallStart {
  status: string;
  [member: string]: unknown;
}

/** An install slot's progress record. */
interface InstallProgress {
  status: string;
  logs?: string[];
  [member: string]: unknown;
}

/** The built-in engine's state, as its start, switch and status commands answer it. */
export interface EngineStatus {
  running: boolean;
  healthy: boolean;
  port: number;
  model_path: string | null;
  ctx: number | null;
  gpuLayers?: number | null;
  cpuOnly?: boolean;
  sanityNote?: string | null;
  imageNote?: string | null;
  modelBytes?: number;
  [member: string]: unknown;
}

export interface EngineModelFile {
  name: string;
  path: string;
  size?: number;
  ctx_train?: number | null;
  vision?: boolean;
  imagePart?: boolean;
  [member: string]: unknown;
}

export interface EngineModelList {
  models: EngineModelFile[];
  dirs?: Array<string | { path?: string; status?: string }>;
  dir?: string;
}

export interface EmbedStatus {
  running: boolean;
  healthy: boolean;
  [member: string]: unknown;
}

type JsonObject = Record<string, unknown>;

export interface BackendCommands {
  // application core
  log_file_path: { args: NoArgs; answer: { dir: string; file: string; exists: boolean; size_bytes: number } };
  log_reveal: { args: NoArgs; answer: null };
  open_model_folder: { args: { path: string }; answer: null };
  log_write: { args: { level: string; target?: Opt<string>; message: string }; answer: null };
  show_window: { args: NoArgs; answer: null };
  is_onboarding_done: { args: NoArgs; answer: boolean };
  onboarding_window_open: { args: NoArgs; answer: boolean };
  set_onboarding_done: { args: { done?: Opt<boolean> }; answer: null };
  exit_app: { args: NoArgs; answer: null };
  restart_after_update: { args: NoArgs; answer: null };
  runtime_folder_status: { args: NoArgs; answer: JsonObject };
  set_runtime_folder: { args: { path: string }; answer: unknown };
  move_runtime_folder: { args: NoArgs; answer: unknown };
  self_migrate_finish: { args: NoArgs; answer: unknown };
  self_migrate_stage: { args: NoArgs; answer: unknown };
  install_method: { args: NoArgs; answer: unknown };
  get_current_time: { args: NoArgs; answer: JsonObject };
  process_list: { args: NoArgs; answer: unknown };
  system_info: { args: NoArgs; answer: JsonObject };
  pick_folder: { args: { defaultPath?: Opt<string>; asWorkspace?: Opt<boolean> }; answer: string | null };
  screenshot: { args: NoArgs; answer: unknown };
  backup_rag_chunks: { args: { data: string }; answer: unknown };
  backup_stores: { args: { data: string }; answer: unknown };
  restore_rag_chunks: { args: NoArgs; answer: string | null };
  restore_stores: { args: NoArgs; answer: string | null };
  android_studio_available: { args: NoArgs; answer: boolean };
  app_hub_check_installed: { args: { id: string }; answer: unknown };
  open_in_android_studio: { args: { path: string }; answer: unknown };
  system_health: { args: { lmStudioBase?: Opt<string> }; answer: JsonObject };
  funnel_ping: { args: { event: string }; answer: null };

  // process supervision
  get_comfy_gpu_status: { args: NoArgs; answer: JsonObject };
  set_comfy_gpu_mode: { args: { mode: string }; answer: unknown };
  set_comfyui_host: { args: { host: string }; answer: unknown };
  set_comfyui_path: { args: { path: string }; answer: unknown };
  set_comfyui_port: { args: { port: number }; answer: unknown };
  set_ollama_host: { args: { host: string }; answer: unknown };
  get_ollama_host: { args: NoArgs; answer: { base?: unknown } };
  comfyui_last_output: { args: NoArgs; answer: unknown };
  comfyui_status: { args: NoArgs; answer: { running?: boolean; starting?: boolean; port?: unknown; host?: unknown; [member: string]: unknown } };
  detect_all_comfyui_installs: { args: NoArgs; answer: unknown[] };
  find_comfyui: { args: NoArgs; answer: unknown };
  fix_comfyui_cors: { args: NoArgs; answer: unknown };
  start_comfyui: { args: NoArgs; answer: unknown };
  start_ollama: { args: NoArgs; answer: unknown };
  stop_comfyui: { args: NoArgs; answer: unknown };
  kill_process_tree: { args: { pid: number }; answer: unknown };
  offload_local_models: { args: { includeComfyui?: Opt<boolean> }; answer: unknown };
  shell_execute: {
    args: {
      command: string;
      args?: Opt<string[]>;
      cwd?: Opt<string>;
      timeout?: Opt<number>;
      shell?: Opt<string>;
      stdin?: Opt<string>;
      chatId?: Opt<string>;
      workingDirectory?: Opt<string>;
      callId?: Opt<string>;
    };
    answer: JsonObject;
  };
  shell_execute_cancel: { args: { callId: string }; answer: boolean };
  shell_task_kill: { args: { args: { id: string } }; answer: { ok: boolean; cancelled: boolean; reason?: string } };
  shell_task_list: { args: NoArgs; answer: { tasks: JsonObject[] } };
  shell_task_start: {
    args: { args: { command: string; cwd?: Opt<string>; working_directory?: Opt<string>; chat_id?: Opt<string>; shell?: Opt<string> } };
    answer: { id: string };
  };
  shell_task_status: { args: { args: { id: string } }; answer: JsonObject };
  pty_close: { args: { id: string }; answer: unknown };
  pty_open: { args: { id: string; cwd?: Opt<string>; cols: number; rows: number; shell?: Opt<string> }; answer: unknown };
  pty_resize: { args: { id: string; cols: number; rows: number }; answer: unknown };
  pty_write: { args: { id: string; data: string }; answer: unknown };

  // local inference engine and model files
  sync_custom_model_paths: { args: { dir?: Opt<string> }; answer: { status?: unknown; folders?: unknown } | null };
  engine_key_for: { args: { url: string }; answer: unknown };
  bundled_embed_status: { args: NoArgs; answer: EmbedStatus };
  bundled_engine_status: { args: NoArgs; answer: EngineStatus };
  delete_bundled_model: { args: { path: string; extraDirs?: Opt<string[]> }; answer: { deleted: number; bytes: number } };
  import_local_model: { args: { path: string; name: string; destDir?: Opt<string> }; answer: unknown };
  kv_slot_action: { args: { port: number; action: string }; answer: unknown };
  list_bundled_models: { args: { extraDirs?: Opt<string[]> }; answer: EngineModelList };
  list_importable_models: { args: { destDir?: Opt<string> }; answer: { candidates: unknown[] } };
  pick_gguf_file: { args: NoArgs; answer: string | null };
  start_bundled_embed: { args: { modelPath: string; port?: Opt<number> }; answer: unknown };
  start_bundled_engine: { args: { modelPath: string; tuning?: Opt<EngineTuningArg | unknown[]>; port?: Opt<number> }; answer: EngineStatus };
  stop_bundled_embed: { args: NoArgs; answer: unknown };
  stop_bundled_engine: { args: NoArgs; answer: unknown };
  swap_bundled_model: { args: { modelPath: string; tuning?: Opt<EngineTuningArg | unknown[]> }; answer: EngineStatus };
  get_gpu_selection: { args: NoArgs; answer: GpuSelectionArg };
  set_gpu_selection: { args: { selection: GpuSelectionArg }; answer: unknown };
  detect_gpus: { args: NoArgs; answer: unknown };
  sniff_model_files: { args: { files: SniffRequestArg[] }; answer: unknown };
  verify_model_files_cancel: { args: { id: string }; answer: unknown };
  verify_model_files_status: { args: { id: string }; answer: unknown };
  trash_model_file: { args: { filename: string; subfolder?: Opt<string>; destDir?: Opt<string> }; answer: unknown };
  verify_model_files: { args: { files: VerifyFileRequestArg[] }; answer: unknown };

  // chat backends and local API
  lmstudio_cancel_load: { args: { callId: string }; answer: unknown };
  lmstudio_list_loaded: { args: NoArgs; answer: { readable?: unknown; loaded?: unknown } };
  lmstudio_load_model: { args: { model: string; contextLength?: Opt<number>; timeoutMs?: Opt<number>; callId?: Opt<string> }; answer: unknown };
  lmstudio_model_context: { args: { model: string }; answer: { loaded?: unknown; max?: unknown; state?: unknown } | null };
  lmstudio_server_status: { args: NoArgs; answer: unknown };
  lmstudio_unload_model: { args: { model: string; timeoutMs?: Opt<number> }; answer: unknown };
  start_lmstudio_server: { args: NoArgs; answer: unknown };
  install_lmstudio: { args: NoArgs; answer: InstallStart };
  install_lmstudio_status: { args: NoArgs; answer: InstallProgress };
  install_ollama: { args: NoArgs; answer: InstallStart };
  install_ollama_status: { args: NoArgs; answer: InstallProgress };
  local_api_new_token: { args: NoArgs; answer: string };
  local_api_usage: { args: NoArgs; answer: JsonObject };
  local_api_status: { args: NoArgs; answer: JsonObject };
  start_local_api: {
    args: { port?: Opt<number>; lan?: Opt<boolean>; token: string; upstreams?: Opt<UpstreamArg[]>; corsOrigins?: Opt<string[]> };
    answer: JsonObject;
  };
  stop_local_api: { args: NoArgs; answer: unknown };
  cancel_model_pull: { args: { name: string }; answer: unknown };
  cancel_proxy_call: { args: { callId: string }; answer: unknown };
  cancel_proxy_stream: { args: { streamId: string }; answer: unknown };
  register_openai_host: { args: { host: string }; answer: unknown };
  comfy_upload_image: { args: { url: string; filename: string; contentType?: Opt<string>; fileBytes: Uint8Array }; answer: string };
  fetch_external: { args: { url: string; authToken?: Opt<string> }; answer: string };
  fetch_external_bytes: { args: { url: string }; answer: Uint8Array };
  ollama_search: { args: { query: string }; answer: unknown };
  proxy_localhost: {
    args: { url: string; method?: Opt<string>; body?: Opt<string>; timeoutMs?: Opt<number>; headers?: Opt<Record<string, string>>; callId?: Opt<string> };
    answer: string;
  };
  proxy_localhost_stream: { args: { url: string; method?: Opt<string>; body?: Opt<string>; headers?: Opt<Record<string, string>> }; answer: Uint8Array };
  proxy_localhost_stream_chunked: {
    args: {
      url: string;
      method?: Opt<string>;
      body?: Opt<string>;
      headers?: Opt<Record<string, string>>;
      onChunk: ShellChannel;
      streamId?: Opt<string>;
      idleTimeoutMs?: Opt<number>;
      firstChunkTimeoutMs?: Opt<number>;
    };
    answer: unknown;
  };
  pull_model_stream: { args: { name: string }; answer: unknown };

  // downloads and user files
  character_photos: { args: LooseArgs; answer: unknown };
  import_cloud_character: { args: LooseArgs; answer: unknown };
  export_chats_dialog: { args: { content: string; defaultName: string }; answer: { path: string; missing: number } | null };
  import_chats_dialog: { args: NoArgs; answer: string | null };
  read_chat_attachment: { args: { id: string }; answer: string };
  save_chat_attachment_dialog: { args: { id: string; defaultName: string; mimeType: string }; answer: SavedPath };
  write_chat_attachment: { args: { id: string; data: string }; answer: unknown };
  cancel_cloud_file: { args: { id: string }; answer: null };
  save_cloud_file_dialog: {
    args: { id: string; url: string; authToken?: Opt<string>; defaultName: string; extension?: Opt<string>; extLabel?: Opt<string> };
    answer: { status: string; code?: number; path?: string; bytes?: number };
  };
  cancel_download: { args: { id: string }; answer: { status: string } };
  clear_download_entry: { args: { id: string }; answer: { status: string } };
  comfy_model_target: { args: NoArgs; answer: { remote: boolean; host?: string; root?: string } };
  delete_orphan_download: { args: { path: string; extraDirs?: Opt<string[]> }; answer: { status: string; bytes: number } };
  detect_model_path: { args: { provider: string }; answer: string };
  download_progress: { args: NoArgs; answer: Record<string, JsonObject> };
  pause_download: { args: { id: string }; answer: { status: string } };
  remove_image_part: { args: { destDir: string; filename: string }; answer: { removed: boolean } };
  set_download_limit: { args: { mbPerSec: number }; answer: null };
  check_download_space: { args: LooseArgs; answer: unknown };
  check_model_sizes: {
    args: { files: Array<{ subfolder: string; filename: string; expectedBytes: number }> };
    answer: Array<{ filename: string; exists: boolean; complete: boolean; actualBytes: number }>;
  };
  delete_comfy_model: { args: LooseArgs; answer: unknown };
  download_model: {
    args: { url: string; subfolder: string; filename: string; expectedBytes?: Opt<number>; expectedSha256?: Opt<string>; authToken?: Opt<string> };
    answer: JsonObject;
  };
  download_model_to_path: {
    args: { url: string; destDir: string; filename: string; expectedBytes: Opt<number>; expectedSha256: Opt<string>; authToken?: Opt<string> };
    answer: { status: string; [member: string]: unknown };
  };
  find_orphan_downloads: { args: LooseArgs; answer: unknown };
  lmstudio_model_dir: { args: NoArgs; answer: { installed: boolean; path: string | null } };
  resume_download: { args: LooseArgs; answer: unknown };
  fs_info: { args: FsPlace; answer: JsonObject };
  fs_list: { args: FsPlace & { recursive?: Opt<boolean>; pattern?: Opt<string> }; answer: unknown };
  fs_read_bytes: { args: FsPlace & { maxBytes?: Opt<number> }; answer: unknown };
  fs_whole_computer_forget: { args: NoArgs; answer: null };
  fs_write: { args: FsPlace & { content: string }; answer: JsonObject };
  fs_read: { args: FsPlace; answer: unknown };
  fs_search: { args: FsPlace & { pattern: string; maxResults?: Opt<number> }; answer: { results: unknown[]; count: number } };
  fs_whole_computer: { args: { chatId: string; on: boolean }; answer: boolean };
  fs_write_bytes: { args: FsPlace & { base64: string; offset: number; last: boolean }; answer: JsonObject };
  save_binary_file_dialog: {
    args: { bytes: Uint8Array; defaultName?: Opt<string>; extension?: Opt<string>; extLabel?: Opt<string> };
    answer: SavedPath;
  };
  save_text_file_dialog: { args: { content: string; defaultName?: Opt<string>; extension?: Opt<string>; extLabel?: Opt<string> }; answer: SavedPath };
  mlx_output_trash: { args: LooseArgs; answer: unknown };
  trash_comfy_output: { args: { filename: string; subfolder?: Opt<string> }; answer: unknown };

  // Python environments
  check_git_installed: { args: NoArgs; answer: unknown };
  install_python: { args: NoArgs; answer: { status: string; path?: string } };
  install_python_status: { args: NoArgs; answer: InstallProgress };
  python_check: { args: NoArgs; answer: { available: boolean; path: string | null } };

  // ComfyUI management
  comfy_folder_targets: { args: LooseArgs; answer: unknown };
  comfy_ws_connect: { args: { clientId: string }; answer: unknown };
  comfy_ws_disconnect: { args: NoArgs; answer: unknown };
  install_comfyui: { args: LooseArgs; answer: InstallStart };
  install_comfyui_status: { args: NoArgs; answer: InstallProgress };
  cancel_comfyui_install: { args: NoArgs; answer: unknown };
  repair_comfyui_env: { args: LooseArgs; answer: unknown };
  update_comfyui: { args: LooseArgs; answer: unknown };
  custom_node_log: { args: LooseArgs; answer: unknown };
  list_custom_nodes: { args: NoArgs; answer: unknown };
  remove_custom_node: { args: { folder: string; inDisabledDir?: Opt<boolean> }; answer: unknown };
  install_custom_node: { args: { repoUrl: string; nodeName?: Opt<string>; freshOnly?: Opt<boolean>; commit?: Opt<string> }; answer: unknown };

  // image engines (the Mac commands read their values from one argument named `args`)
  mlx_upscale: {
    args: { args: { image: string; scale?: Opt<number>; run?: Opt<string>; seed?: Opt<number>; model?: Opt<string> } };
    answer: JsonObject;
  };
  hf_token_present: { args: { args?: unknown }; answer: { present: boolean } };
  set_hf_token: { args: { args: { token?: Opt<string> } }; answer: { ok: boolean; present: boolean } };
  install_mlx_diffusion: { args: { args?: unknown }; answer: { ok: boolean; status: string } };
  install_mlx_diffusion_status: { args: { args?: unknown }; answer: InstallProgress };
  mlx_cutout: { args: { args: { image: string } }; answer: JsonObject };
  mlx_generate: { args: { args: JsonObject }; answer: JsonObject };
  mlx_generate_cancel: { args: { args?: { run?: Opt<string> } }; answer: { ok: boolean; stopped: boolean } };
  mlx_generate_progress: { args: { args?: unknown }; answer: { running: boolean; step: number; steps: number } };
  mlx_image_cancel_install: { args: { args?: unknown }; answer: { ok: boolean; cancelled: boolean } };
  mlx_image_delete_model: { args: { args: { id: string } }; answer: { ok: boolean; id: string; freedCacheBytes?: number } };
  mlx_image_install_model: { args: { args: { id: string } }; answer: { ok: boolean; status: string; id?: string } };
  mlx_image_install_status: { args: { args?: unknown }; answer: InstallProgress };
  mlx_start: { args: { args?: unknown }; answer: JsonObject };
  mlx_status: { args: { args?: unknown }; answer: JsonObject };
  mlx_unload: { args: { args?: unknown }; answer: JsonObject };
  mlx_enhance_prompt: { args: LooseArgs; answer: unknown };
  mlx_image_models: { args: { args?: unknown }; answer: unknown };
  mlx_lora_delete: { args: { args: { name: string } }; answer: { ok: boolean; name: string } };
  mlx_loras: { args: { args?: unknown }; answer: { dir?: string | null; loras?: unknown[] | null } };
  mlx_loras_open_folder: { args: { args?: unknown }; answer: unknown };

  // music and video generation
  read_media_file: { args: { path: string }; answer: string };
  video_generate: { args: { args: JsonObject }; answer: { jobId: string; pid: number; output: string } };
  video_stage_start_image: { args: { args: { data: string } }; answer: { path: string } };
  video_stage_voice: { args: { args: { data: string } }; answer: { path: string } };
  video_stage_motion_video: { args: { args: { data: string } }; answer: { path: string } };
  mlx_music_cancel: { args: { args: { run: string } }; answer: unknown };
  mlx_music_cancel_install: { args: { args?: unknown }; answer: { ok: boolean; cancelled: boolean } };
  mlx_music_delete: { args: { args?: unknown }; answer: unknown };
  mlx_music_generate: {
    args: { args: { prompt: string; lyrics?: Opt<string>; seconds?: Opt<number>; seed?: Opt<number>; run?: Opt<string> } };
    answer: unknown;
  };
  mlx_music_install: { args: { args?: unknown }; answer: { ok: boolean; status: string; id?: string } };
  mlx_music_install_status: { args: { args?: unknown }; answer: InstallProgress };
  mlx_music_progress: { args: { args?: unknown }; answer: JsonObject };
  mlx_music_status: { args: { args?: unknown }; answer: JsonObject };
  video_cancel: { args: { args?: unknown }; answer: unknown };
  video_cancel_model_install: { args: { args?: unknown }; answer: { ok: boolean; cancelled: boolean } };
  video_delete_model: { args: { args: { id: string; part?: Opt<string> } }; answer: unknown };
  video_install_mlx: { args: { args?: unknown }; answer: InstallStart };
  video_install_mlx_status: { args: { args?: unknown }; answer: InstallProgress };
  video_install_model: { args: { args: { id: string; part?: Opt<string> } }; answer: InstallStart };
  video_install_model_status: { args: { args?: unknown }; answer: InstallProgress };
  video_list_models: { args: { args?: unknown }; answer: unknown };
  video_progress: { args: { args?: unknown }; answer: JsonObject };
  video_status: { args: { args?: unknown }; answer: JsonObject };

  // voice
  install_tts: { args: NoArgs; answer: JsonObject };
  install_tts_status: { args: NoArgs; answer: JsonObject };
  install_whisper: { args: NoArgs; answer: JsonObject };
  install_whisper_status: { args: NoArgs; answer: JsonObject };
  installed_piper_voices: { args: NoArgs; answer: unknown };
  tts_status: { args: { voice?: Opt<string> }; answer: JsonObject };
  download_voice: { args: { voice: string }; answer: JsonObject };
  synthesize: { args: { text: string; voice?: Opt<string> }; answer: JsonObject };
  synthesize_external: { args: LooseArgs; answer: unknown };
  voice_loop_install_cancel: { args: NoArgs; answer: null };
  voice_loop_install_status: { args: NoArgs; answer: JsonObject };
  voice_loop_install: { args: { force?: Opt<boolean> }; answer: { status: string } };
  voice_loop_requirements: { args: NoArgs; answer: JsonObject };
  voice_loop_set_voice: { args: { voice: string }; answer: null };
  voice_loop_start: { args: NoArgs; answer: { port: number; token: string; baseUrl: string; voice: string } };
  voice_loop_status: { args: NoArgs; answer: JsonObject };
  voice_loop_stop: { args: NoArgs; answer: null };
  voice_loop_uninstall: { args: NoArgs; answer: null };
  transcribe: { args: { audioBase64: string; contentType?: Opt<string> }; answer: JsonObject };
  whisper_status: { args: NoArgs; answer: JsonObject };

  // web search, agent tools and credentials
  file_read: { args: { path: string; chatId?: Opt<string> }; answer: { content: string } };
  file_write: { args: { path: string; content: string; chatId?: Opt<string> }; answer: { status: string; path: string } };
  get_chat_workspace_override: { args: { chatId: string }; answer: string | null };
  list_agent_workspaces: { args: NoArgs; answer: string[] };
  set_chat_workspace_override: { args: { chatId: string; path: string | null }; answer: null };
  validate_workspace_folder: { args: { path: string }; answer: null };
  execute_code: {
    args: { code: string; timeout?: Opt<number>; chatId?: Opt<string>; workingDirectory?: Opt<string>; callId?: Opt<string> };
    answer: JsonObject;
  };
  execute_code_cancel: { args: { callId: string }; answer: boolean };
  oauth_start: { args: NoArgs; answer: number };
  oauth_wait: { args: { port: number; timeoutSecs: number }; answer: string };
  plugin_rea_fetch: { args: NoArgs; answer: JsonObject };
  plugin_rea_status: { args: NoArgs; answer: JsonObject };
  repo_map: { args: { args: { workingDirectory?: Opt<string>; query?: Opt<string>; limit?: Opt<number> } }; answer: { files: JsonObject[]; count: number } };
  install_searxng: { args: NoArgs; answer: { status: string } };
  searxng_status: { args: NoArgs; answer: { status: string; logs: string[] } };
  search_status: { args: NoArgs; answer: { searxng: boolean } };
  web_search: {
    args: {
      query: string;
      count?: Opt<number>;
      provider?: Opt<string>;
      braveApiKey?: Opt<string>;
      tavilyApiKey?: Opt<string>;
      userAgent?: Opt<string>;
    };
    answer: unknown;
  };
  secret_delete: { args: { account: string }; answer: null };
  secret_get: { args: { account: string }; answer: string | null };
  secret_park_delete: { args: { backendId: string }; answer: null };
  secret_park_get: { args: { backendId: string }; answer: string | null };
  secret_park_set: { args: { backendId: string; value: string }; answer: null };
  secret_set: { args: { account: string; value: string }; answer: null };
  web_fetch: { args: { url: string; userAgent?: Opt<string> }; answer: unknown };

  // computer use
  computer_stop: { args: NoArgs; answer: { session: unknown } };
  computer_action: {
    args: { sessionId: string; request: { action: JsonObject; frameId?: Opt<number>; confirmed?: Opt<boolean>; refocusWindow?: Opt<number> } };
    answer: JsonObject;
  };
  computer_chat_answer: { args: { chatId: string; allow: boolean }; answer: { allowed: boolean } };
  computer_chat_ask: { args: { chatId: string }; answer: { allowed: boolean } };
  computer_guard: { args: NoArgs; answer: JsonObject };
  computer_pause: { args: NoArgs; answer: { paused: boolean } };
  computer_permission_request: { args: { permission: "accessibility" | "screen_recording" }; answer: { permissions: JsonObject } };
  computer_permission_reset: { args: { permission: "accessibility" | "screen_recording" }; answer: { permissions: JsonObject } };
  computer_permissions: { args: NoArgs; answer: { permissions: { needed: boolean; accessibility: boolean; screenRecording: boolean } } };
  computer_request_attention: { args: NoArgs; answer: unknown };
  computer_screen: {
    args: {
      sessionId: string;
      options?: Opt<{ monitorId?: Opt<string | number>; maxEdge?: Opt<number>; quality?: Opt<number>; noImage?: Opt<boolean>; format?: Opt<string> }>;
    };
    answer: JsonObject;
  };
  computer_session_allow_app: { args: { sessionId: string; appKey: string; scope: string }; answer: { session: unknown } };
  computer_session_begin: {
    args: { options?: Opt<{ chatId?: Opt<string>; maxFrameAgeMs?: Opt<number>; autonomous?: boolean }> };
    answer: { session: unknown; stopShortcut: unknown; pauseShortcut: unknown };
  };
  computer_session_end: { args: { sessionId: string }; answer: { ended: boolean } };
  computer_session_revoke_app: { args: { sessionId: string; appKey: string }; answer: { session: unknown } };
  computer_session_set_autonomous: { args: { sessionId: string; autonomous: boolean }; answer: { session: unknown } };
  computer_status: { args: NoArgs; answer: JsonObject };
  computer_surface: {
    args: { mode: string; active: boolean; focus: boolean; monitorId: string | number | null; still: boolean };
    answer: { mode: string; glow: unknown; glass: unknown; corner: unknown };
  };
  computer_surface_corner: { args: { corner?: Opt<string> }; answer: { mode: string; glow: unknown; glass: unknown; corner: unknown } };
  computer_takeover_answer: { args: { continue: boolean }; answer: { paused: boolean; session: unknown } };
  computer_tree: { args: { sessionId: string; maxDepth?: Opt<number>; maxNodes?: Opt<number> }; answer: JsonObject };
  computer_watch: { args: NoArgs; answer: { paused: boolean } };
  computer_windows: { args: NoArgs; answer: { foreground: unknown; windows: unknown[] } };

  // remote access
  revoke_remote_memory: { args: NoArgs; answer: null };
  disconnect_remote_device: { args: { deviceId: string }; answer: null };
  regenerate_remote_token: { args: NoArgs; answer: string };
  remote_connected_devices: { args: NoArgs; answer: JsonObject[] };
  remote_qr_code: { args: NoArgs; answer: { qr_png_base64?: unknown; url?: unknown } };
  remote_server_status: { args: NoArgs; answer: JsonObject };
  restart_remote_server: { args: RemoteServerArgs; answer: JsonObject };
  set_remote_page_title: { args: { title: string }; answer: null };
  set_remote_permissions: { args: { permissions: RemotePermissionsArg }; answer: null };
  start_remote_server: { args: RemoteServerArgs; answer: JsonObject };
  start_tunnel: { args: NoArgs; answer: string };
  stop_remote_server: { args: NoArgs; answer: null };
  stop_tunnel: { args: NoArgs; answer: null };
  tunnel_status: { args: NoArgs; answer: { active: boolean; url: string | null } };

  // model training
  mlx_train_cancel: { args: { args: { run?: Opt<string> } }; answer: { ok: boolean; stopped: boolean } };
  mlx_train_clear: { args: { args: { setId: string } }; answer: { ok: boolean } };
  mlx_train_progress: { args: { args?: unknown }; answer: JsonObject };
  mlx_train_stage: { args: { args: JsonObject }; answer: { staged: string } };
  mlx_train_start: { args: { args: JsonObject }; answer: JsonObject };
  mlx_train_status: { args: { args?: unknown }; answer: JsonObject };
  character_trainer_status: { args: NoArgs; answer: JsonObject };
  character_training_status: { args: NoArgs; answer: JsonObject };
  clear_training_set: { args: { setId: string }; answer: null };
  install_character_trainer: { args: { installPath?: Opt<string> }; answer: { status: string } };
  stage_training_image: { args: { setId: string; filename: string; fileBytes: Uint8Array; caption: string }; answer: { staged: string } };
  start_character_training: {
    args: { setId: string; name: string; triggerWord: string; steps?: Opt<number>; preset?: Opt<string> };
    answer: { status: string };
  };
  cancel_character_training: { args: NoArgs; answer: null };
}

/** What remote devices may do. */
export interface RemotePermissionsArg {
  filesystem: boolean;
  downloads: boolean;
  process_control: boolean;
  shell: boolean;
}

/** What a remote server start (or restart) reads: all optional texts. */
export interface RemoteServerArgs {
  model?: Opt<string>;
  systemPrompt?: Opt<string>;
  backendKind?: Opt<string>;
  backendBase?: Opt<string>;
  backendKey?: Opt<string>;
}

export type CommandName = keyof BackendCommands;
export type CommandArgs<K extends CommandName> = BackendCommands[K]["args"];
export type CommandAnswer<K extends CommandName> = BackendCommands[K]["answer"];

/**
 * The argument list after the command name: the argument object (required
 * when the command has a required argument), then the call options.
 */
export type CommandCallRest<K extends CommandName, Options> =
  Record<string, never> extends CommandArgs<K>
    ? [args?: CommandArgs<K>, options?: Options]
    : [args: CommandArgs<K>, options?: Options];
