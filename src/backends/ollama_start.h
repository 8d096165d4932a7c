// Starting "ollama serve" when no Ollama listens yet.
//
//   ollama_port_open  a TCP connection to 127.0.0.1:11434 succeeds within
//                     300 ms (whoever serves it)
//   start_ollama      under the Ollama start lock: {"status":"already_running"},
//                     {"status":"started"} (the child is in the job group and
//                     in AppState's ollama_child), or {"status":"error",
//                     "error": why} when "ollama" could not be spawned
// Blocking; thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "process/child_handle.h"
#include "backends/members.h"


namespace velto::comfy {

bool ollama_port_open();
nlohmann::ordered_json start_ollama(backends::BackendsMembers state);

// "ollama serve" from PATH, all streams on the null device, with the stored
// GPU selection's visibility variables when `with_gpu_env`.
core::Result<process::ChildHandle> spawn_ollama_serve(backends::BackendsMembers state, bool with_gpu_env);

// The operating system's own words for a failed spawn.
std::string spawn_failure_words(const core::Error& error);

}  // namespace velto::comfy
