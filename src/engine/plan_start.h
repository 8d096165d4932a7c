// The start planner: memory hand-off to ComfyUI and Ollama, program lookup,
// a free port, the graphics-memory measurement and the layer plan, then the
// attempts. The plan is made once per start; retries change single parts.
//
// plan_layers is the pure rule: as many layers on the card as the measured
// free memory holds (reserve 512 MiB, KV cache 4 MiB per started 1024 tokens
// per layer), the image part left out when it does not fit beside them.
//
// plan_engine_start blocks; it runs on the start's worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/engine_tuning.h"
#include "engine/members.h"


namespace velto::engine {

std::optional<std::pair<uint64_t, uint64_t>> parse_vram_line(std::string_view line);

struct VramReading {
  enum class Source { kNvidiaSmi, kDetectGpus, kNone } source = Source::kNone;
  uint64_t bytes = 0;
};

struct LayerPlan {
  std::optional<uint32_t> planned_layers;
  bool keep_image_part = true;
  std::string note;
};

// Free memory measured (source nvidia-smi) or nothing measured; the header's
// block count (nothing or 0 assumes 16), model and image-part sizes in bytes.
LayerPlan plan_layers(const VramReading& reading, std::optional<uint64_t> block_count,
                      uint64_t model_bytes, uint64_t image_bytes, uint32_t ctx);

// nvidia-smi's free memory of the largest card, else detect_gpus' total.
VramReading measure_vram();

struct StartRequest {
  std::string model_path;
  EngineTuning tuning;
  uint16_t preferred_port = 8127;
  std::optional<std::string> slot_dir;
  std::optional<std::string> image_part;
};

core::Result<nlohmann::json> plan_engine_start(engine::EngineMembers state, const StartRequest& request);

}  // namespace velto::engine
