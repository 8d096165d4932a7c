// The sanity probe: right after an engine reports healthy, one short chat
// completion on a fixed passage is judged; a garbled answer while the GPU is
// in use restarts the engine with Flash Attention off (when the card reports
// no matrix cores) and then on the processor alone, at most three judged
// answers in all. It builds the start result and leaves a note in the
// engine's record.
//
// A restart that does not come up brings the first engine back; when that
// bring-back fails too (and no stop was asked for) the probe answers the
// diagnosis of that launch as an error, so a start never reports "started"
// with nothing running.
//
// Blocking; runs on the start's worker thread and holds no lock across a
// request or a launch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/engine_tuning.h"
#include "engine/members.h"


namespace velto::engine {

inline constexpr const char* kSanityPassage =
    "The sea was calm in the morning and the harbour was quiet. Fishing boats left before "
    "sunrise and came back in the afternoon with the day's catch. Gulls followed them in, "
    "calling over the water, and the market on the quay opened as soon as the first crates "
    "came ashore. By evening the wind had turned and the boats were tied up again. Summarise "
    "that passage in one short English sentence.";

struct SanityInputs {
  std::filesystem::path program;
  std::string model_path;
  EngineTuning tuning;
  uint16_t port = 0;
  std::optional<std::string> slot_dir;
  std::optional<std::string> image_part;
  std::vector<std::string> args;
  std::optional<uint32_t> ctx;
  bool auto_layers = false;
  std::string start_output;
  std::optional<std::filesystem::path> backend_dir;
  uint64_t budget_s = 60;
};

core::Result<nlohmann::json> engine_sanity_probe(engine::EngineMembers state, const SanityInputs& inputs);

void set_engine_sanity_note(engine::EngineMembers state, const std::string& note);

}  // namespace velto::engine
