// Pulling a model into the user's Ollama server with live progress.
//
//   pull_model_stream  POSTs "<base>/api/pull" with {"name", "stream": true}
//                      and hands every non-empty trimmed answer line to
//                      `progress` (as the JSON value of the line, or
//                      {"status": line} when it is not JSON); answers when the
//                      stream ends: nothing on success, else the reason text.
//   cancel_model_pull  cancels the running pull of a name, if any.
//
// Pulls are keyed by model name in AppState's pull registry: a second pull of
// the same name cancels the first. A pull removes its registry entry only
// while the entry still holds its own token, so a pull that a newer one
// replaced never takes the newer one's entry away.
//
// pull_model_stream blocks its thread until the pull ends (run it on the
// blocking pool); both functions may be called from any thread.
#pragma once

#include "backends/members.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"


namespace velto::backends {

// What the lines of one pull said so far.
struct PullLineState {
  std::optional<std::string> last_status;
  std::optional<std::string> last_error;
  bool success = false;
};

// Trims one answer line and folds it into `state`; answers the value to relay,
// or nothing for a blank line.
std::optional<nlohmann::json> take_pull_line(PullLineState& state, std::string_view line);

// The answer of a pull that was read to its end (not cancelled).
core::Status pull_outcome(const PullLineState& state);

// "<base without trailing slashes>/api/pull".
std::string pull_url(std::string_view ollama_base);

// The "pull-progress" payload: the text of {"model", "data"}.
std::string pull_progress_payload(std::string_view model, const nlohmann::json& data);

using PullProgress = std::function<void(const nlohmann::json& data)>;

core::Status pull_model_stream(backends::BackendsMembers state, const std::string& name,
                               const PullProgress& progress);
void cancel_model_pull(backends::BackendsMembers state, const std::string& name);

}  // namespace velto::backends
