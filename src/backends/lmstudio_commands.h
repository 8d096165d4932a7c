// The LM Studio commands: start its server, report its state, read its model
// listing ("/api/v0/models" on 127.0.0.1:1234), load a model with a context
// length (cancellable by call id, with a deadline) and unload one, both
// through the `lms` tool. Listing reads never fail: an unreachable or
// unreadable server gives the fallback objects.
//
// Each body blocks its thread (the dispatcher runs them on the blocking
// pool); lmstudio_cancel_load only flags a token. Thread-safe. Lines about
// loads go to the process's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/cancel_registry.h"
#include "core/result.h"

namespace velto::backends {

using LmsAnswer = core::Result<nlohmann::ordered_json>;

// The load registry: one per process, made on first use.
core::CancelRegistry& lmstudio_load_registry();

// The caller's time-out (0 counts as none), else the default, never above the cap.
std::chrono::milliseconds lms_time_limit(std::optional<uint64_t> timeout_ms, std::chrono::milliseconds fallback,
                                         std::chrono::milliseconds cap);
inline constexpr std::chrono::seconds kLoadDefault{305};
inline constexpr std::chrono::seconds kUnloadDefault{20};
inline constexpr std::chrono::seconds kLmsCap{900};

struct GgufTally {
  uint64_t count = 0;
  bool found = false;
};
// Counts the loadable GGUF models under `root` (four folder levels at most,
// 1,000 at most): split parts after the first, "mmproj" files and embedding
// models are not counted, but any GGUF at all sets `found`.
void scan_gguf_models(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                      GgufTally& tally);

// {"loaded": [...], "readable": bool} from a listing body already read.
LmsAnswer loaded_from_listing(std::string_view body);
// {"loaded", "max", "state"} for `model` from a listing value.
nlohmann::ordered_json context_from_listing(const nlohmann::json& listing, const std::string& model);

LmsAnswer start_lmstudio_server();
nlohmann::ordered_json lmstudio_server_status();
LmsAnswer lmstudio_list_loaded();
nlohmann::ordered_json lmstudio_model_context(const std::string& model);

struct LoadArgs {
  std::string model;
  std::optional<uint32_t> context_length;
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> call_id;
};
LmsAnswer lmstudio_load_model(const LoadArgs& args);
LmsAnswer lmstudio_unload_model(const std::string& model, std::optional<uint64_t> timeout_ms);
void lmstudio_cancel_load(const std::string& call_id);

}  // namespace velto::backends
