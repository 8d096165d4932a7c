// The start attempts: the first launch of a planned start, at most one retry
// chosen from how it failed (never a third launch), and the start result.
//
// Order of judging a failed first launch: a requested stop ends everything;
// a spent budget or an illegal instruction is not retried; an image part the
// engine could not load is dropped; any other early exit is retried once
// after 1.5 s, on the next free port when the port was the problem and on
// the processor alone when the first launch offloaded to the GPU.
//
// Blocking; runs on the start's worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/engine_tuning.h"
#include "engine/members.h"


namespace velto::engine {

inline constexpr const char* kImageMemoryNote =
    "Loaded without image input: the graphics memory has no room for the image part next to the "
    "model. A smaller context makes room.";
inline constexpr const char* kImageFailedNote =
    "Loaded without image input: the engine could not load this model's image part.";
inline constexpr const char* kStoppedWhileLoading =
    "The Velto Engine was stopped while it was loading the model.";

struct AttemptPlan {
  std::filesystem::path program;
  std::optional<std::filesystem::path> backend_dir;
  std::string model_path;
  EngineTuning tuning;
  uint16_t port = 0;
  uint16_t preferred_port = 0;
  uint32_t ctx = 8192;
  std::optional<std::string> slot_dir;
  std::optional<std::string> image_part;
  std::optional<uint32_t> planned_layers;
  std::optional<std::string> image_note;
};

core::Result<nlohmann::json> run_engine_attempts(engine::EngineMembers state, const AttemptPlan& plan);

void apply_image_note(engine::EngineMembers state, nlohmann::json& result,
                      const std::optional<std::string>& note);

}  // namespace velto::engine
