// Asking ComfyUI and Ollama on this machine to give their graphics memory
// back before the built-in engine loads a model.
//
//   free_comfy_vram      POST /free {"unload_models":true,"free_memory":true}
//                        to the configured ComfyUI when it is on this machine
//   comfy_post_free      the same for a given base address (2 s limit)
//   comfy_local_base_url the configured ComfyUI's base address when its host
//                        is this machine, else that address with the reason
//                        (the one rule every caller of /free uses)
//   ollama_evict_models  GET /api/ps, then POST /api/generate with
//                        keep_alive 0 for each loaded model (2 s limits)
// A host that is not this machine is never contacted. Blocking; never fails:
// every problem is a not-freed outcome with its target and reason.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/members.h"


namespace velto::backends {

struct FreeOutcome {
  enum class Kind { kFreed, kNotFreed, kNothingLoaded } kind = Kind::kFreed;
  std::string target;
  std::string why;
};

std::expected<std::string, FreeOutcome> comfy_local_base_url(const std::string& host, uint16_t port);
FreeOutcome free_comfy_vram(engine::EngineMembers state);
FreeOutcome comfy_post_free(const std::string& base);
FreeOutcome ollama_evict_models(engine::EngineMembers state);

// Both steps above, each outcome logged: what the engine's start connects
// as its memory hand-off.
void hand_off_memory(engine::EngineMembers state);

}  // namespace velto::backends
