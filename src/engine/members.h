// EngineMembers: the parts of the application state that the engine's
// commands and its supervision use, as references into the one application
// record. The application fills it when it registers the engine's commands;
// the record outlives every command, so copies may travel into tasks.
//
// It can be made from any record whose members carry these names (the
// application record, or a higher subsystem's own members struct), so a
// caller passes what it holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "engine/server_record.h"

namespace velto::engine {

struct EngineMembers {
  core::Guarded<std::optional<EngineServer>>& engine_server;
  core::Guarded<std::optional<EngineServer>>& embed_server;
  std::atomic<bool>& engine_stop_requested;
  core::Guarded<GpuSelection>& gpu_selection;
  // Where ComfyUI is, for the model files of its folders.
  core::SharedGuarded<std::optional<std::string>>& comfyui_path;
  core::Guarded<std::string>& comfyui_host;
  core::Guarded<uint16_t>& comfyui_port;
  // Where Ollama is: asked, with ComfyUI, to give its memory back before a
  // model loads.
  core::Guarded<std::string>& ollama_base;

  template <typename Record>
  EngineMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : engine_server(record.engine_server),
        embed_server(record.embed_server),
        engine_stop_requested(record.engine_stop_requested),
        gpu_selection(record.gpu_selection),
        comfyui_path(record.comfyui_path),
        comfyui_host(record.comfyui_host),
        comfyui_port(record.comfyui_port),
        ollama_base(record.ollama_base) {}
};

}  // namespace velto::engine
