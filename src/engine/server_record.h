// Records of the built-in engine that AppState holds: the running inference or
// embeddings server (its child and the values it was started with) and the
// user's choice of graphics cards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process/child_handle.h"

namespace velto::engine {

struct EngineServer {
  process::ChildHandle child;
  uint16_t port = 0;
  std::string model_path;
  std::vector<std::string> args;  // the command line it was started with
};

struct GpuSelection {
  std::string vendor = "auto";
  std::vector<uint32_t> indices;
};

}  // namespace velto::engine
