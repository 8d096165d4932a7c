// release_local_backends: gives graphics memory and RAM back before heavy
// work. Stops the speech-to-text server, the built-in engine and its
// embeddings server when they run, asks a local Ollama to unload its models
// and, with `include_comfyui`, a local ComfyUI to free its memory. Answers
// {"notOurs": [{"backend","target","why"}], "offloaded": [names]}; never
// fails. Blocking (each request is limited to 2 s).
#pragma once

#include "comfy/members.h"

#include <nlohmann/json.hpp>


namespace velto::comfy {

nlohmann::json release_local_backends(comfy::ComfyMembers state, bool include_comfyui);

}  // namespace velto::comfy
