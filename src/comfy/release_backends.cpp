/*
 * Asks the local model servers in turn to give up memory and sorts the answers into two lists. The
 * speech and engine servers are listed only when a stop took effect, while Ollama and ComfyUI
 * report an outcome that can also carry a reason for not freeing.
 */
#include "comfy/release_backends.h"

#include "comfy/members.h"
#include "core/logging.h"
#include "engine/server_stop.h"
#include "backends/memory_release.h"
#include "voice/stop_whisper_server.h"

namespace velto::comfy {

namespace {

constexpr const char* kTarget = "engine";

void record_not_ours(nlohmann::json& list, const std::string& backend, const backends::FreeOutcome& outcome) {
  core::log::info(kTarget, "not this app's to free",
                  {{"backend", backend}, {"addr", outcome.target}, {"reason", outcome.why}});
  list.push_back({{"backend", backend}, {"target", outcome.target}, {"why", outcome.why}});
}

}  // namespace

nlohmann::json release_local_backends(comfy::ComfyMembers state, bool include_comfyui) {
  auto offloaded = nlohmann::json::array();
  auto not_ours = nlohmann::json::array();
  if (voice::stop_whisper_server_if_running(*state.whisper_server)) offloaded.push_back("whisper");
  // Set before the stop call, so code that reads the flag sees the stop as requested while it is
  // under way.
  state.engine_stop_requested.store(true);
  if (engine::stop_engine_server(state)) offloaded.push_back("bundled-engine");
  if (engine::stop_embed_server(state)) offloaded.push_back("bundled-embed");
  auto ollama = backends::ollama_evict_models(state);
  // An Ollama outcome of any other kind goes in neither list.
  if (ollama.kind == backends::FreeOutcome::Kind::kFreed) offloaded.push_back("ollama");
  else if (ollama.kind == backends::FreeOutcome::Kind::kNotFreed) record_not_ours(not_ours, "ollama", ollama);
  if (include_comfyui) {
    auto comfy = backends::free_comfy_vram(state);
    if (comfy.kind == backends::FreeOutcome::Kind::kFreed) offloaded.push_back("comfyui");
    else record_not_ours(not_ours, "comfyui", comfy);
  }
  core::log::info(kTarget, "released local model backends",
                  {{"comfyui", include_comfyui}, {"freed", offloaded}, {"not_ours", not_ours.size()}});
  nlohmann::json reply = nlohmann::json::object();
  // The lists are moved only after the log line above has read them.
  reply["notOurs"] = std::move(not_ours);
  reply["offloaded"] = std::move(offloaded);
  return reply;
}

}  // namespace velto::comfy
