// The end of an engine child's life and the questions about it.
//
//   stop_engine_server / stop_embed_server  the one way to end a recorded
//       child on request: SIGKILL to that pid and a wait, under the slot's
//       lock (no tree kill); true when a child was recorded
//   clear_gone_sidecar  (caller holds the slot's lock) empties the slot when
//       its child has ended by itself; true when it did
//   sidecar_snapshot    (caller holds the slot's lock) clears a gone child,
//       then copies what the status replies show
//   engine_status_reply / embed_status_reply  the status commands' objects
//
// Thread-safe; no function holds two slot locks at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/server_record.h"
#include "engine/members.h"


namespace velto::engine {

bool stop_engine_server(engine::EngineMembers state);
bool stop_embed_server(engine::EngineMembers state);

bool clear_gone_sidecar(std::optional<EngineChild>& slot);

struct SidecarSnapshot {
  std::string model_path;
  std::optional<uint32_t> ctx;
  std::optional<uint32_t> gpu_layers;
  std::optional<std::string> sanity_note;
  std::optional<std::string> image_note;
  uint64_t mmproj_bytes = 0;
  uint16_t port = 0;
  bool cpu_only = false;
};

std::optional<SidecarSnapshot> sidecar_snapshot(std::optional<EngineChild>& slot);
// The "-ngl" count of an argument list for the status: none for "auto", 998, 999.
std::optional<uint32_t> status_gpu_layers(const std::vector<std::string>& args);

nlohmann::json bundled_engine_status(engine::EngineMembers state);
nlohmann::json stop_bundled_engine(engine::EngineMembers state);
nlohmann::json bundled_embed_status(engine::EngineMembers state);
nlohmann::json stop_bundled_embed(engine::EngineMembers state);

}  // namespace velto::engine
