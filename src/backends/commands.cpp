#include "backends/commands.h"

namespace velto::backends {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("lmstudio_cancel_load"));
  table.add(placeholder("lmstudio_list_loaded"));
  table.add(placeholder("lmstudio_load_model"));
  table.add(placeholder("lmstudio_model_context"));
  table.add(placeholder("lmstudio_server_status"));
  table.add(placeholder("lmstudio_unload_model"));
  table.add(placeholder("start_lmstudio_server"));
  table.add(placeholder("install_lmstudio"));
  table.add(placeholder("install_lmstudio_status"));
  table.add(placeholder("install_ollama"));
  table.add(placeholder("install_ollama_status"));
  table.add(placeholder("local_api_new_token"));
  table.add(placeholder("local_api_usage"));
  table.add(placeholder("local_api_status"));
  table.add(placeholder("start_local_api"));
  table.add(placeholder("stop_local_api"));
  table.add(placeholder("cancel_model_pull"));
  table.add(placeholder("cancel_proxy_call"));
  table.add(placeholder("cancel_proxy_stream"));
  table.add(placeholder("register_openai_host"));
  table.add(placeholder("comfy_upload_image"));
  table.add(placeholder("fetch_external"));
  table.add(placeholder("fetch_external_bytes"));
  table.add(placeholder("ollama_search"));
  table.add(placeholder("proxy_localhost"));
  table.add(placeholder("proxy_localhost_stream"));
  table.add(placeholder("proxy_localhost_stream_chunked"));
  table.add(placeholder("pull_model_stream"));
}

}  // namespace velto::backends
