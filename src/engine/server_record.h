// Records of the built-in engine that AppState holds: the running chat engine
// or embeddings server (its child and the values it was started with) and the
// user's choice of graphics cards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/child_handle.h"

namespace velto::engine {

// One running kh-llama-server. The chat engine's record is written by the
// launch; the embeddings server's has no ctx and both flags false.
struct EngineChild {
  process::ChildHandle child;
  uint16_t port = 0;
  std::string model_path{};
  std::vector<std::string> args{};  // exactly as the engine was started
  std::optional<uint32_t> ctx{};
  std::optional<std::string> sanity_note{};
  std::optional<std::string> image_note{};
  bool auto_layers = false;  // the layer count was planned, not asked for
  bool cpu_only = false;     // this start runs without GPU offload
};

// The former name of the record, kept for code that still uses it.
using EngineServer = EngineChild;

struct GpuSelection {
  std::string vendor = "auto";
  std::vector<uint32_t> indices;
};

}  // namespace velto::engine
