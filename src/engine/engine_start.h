// Starting the chat engine with a model, or switching it to another one.
//
// start_engine_with_model runs under one process-wide start lock: it refuses
// a missing or non-GGUF model (and image part) before anything is stopped,
// answers "already_running" when the engine already serves the same model
// with the same settings, otherwise stops the running engine, plans and
// launches the new model, and brings the previous model back (from its
// record, without planning or probing again) when the new one fails.
//
// The reply object's members are written in the byte order of their names.
// Blocking; runs on a blocking worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/engine_tuning.h"
#include "engine/members.h"


namespace velto::engine {

inline constexpr const char* kBroughtBackSentence =
    "The model that was serving before is running again.";

core::Result<nlohmann::json> start_engine_with_model(engine::EngineMembers state,
                                                     const std::string& model_path,
                                                     const std::optional<EngineTuning>& tuning,
                                                     std::optional<uint16_t> port);

// Passes files that cannot be opened or hold fewer than 8 bytes.
core::Status check_gguf_file(const std::string& path, const std::string& label);

nlohmann::json stopped_result(uint16_t port, const std::string& model_path);

// E with the bring-back sentence as its own paragraph after E's first one.
std::string with_brought_back_sentence(const std::string& error);

// The "kv-slots" folder beside the models folder, created; nothing when it
// cannot be made.
std::optional<std::string> make_kv_slot_dir();

// Command bodies: the above with the task-failure texts.
core::Result<nlohmann::json> start_bundled_engine(engine::EngineMembers state, const std::string& model_path,
                                                  const std::optional<EngineTuning>& tuning,
                                                  std::optional<uint16_t> port);
core::Result<nlohmann::json> swap_bundled_model(engine::EngineMembers state, const std::string& model_path,
                                                const std::optional<EngineTuning>& tuning);

}  // namespace velto::engine
