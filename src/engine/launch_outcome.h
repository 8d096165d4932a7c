// LaunchOutcome: how one launch of the engine ended. Ready carries the
// engine's standard error so far; a failure carries what the diagnosis needs.
//
//   spawn error        detail "Failed to spawn bundled engine: ...", exited
//   ended early        detail = output tail, exit_code or signal, exited
//   other server       detail = output tail, exited, other_server
//   budget ran out     detail = output tail, not exited
//   stopped on request detail empty, not exited
// Callers tell "stopped" from "budget" by reading engine_stop_requested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velto::engine {

struct LaunchFailure {
  std::string detail;
  std::optional<int32_t> exit_code;
  std::optional<int32_t> signal;
  bool exited = false;
  bool other_server = false;
};

struct LaunchOutcome {
  bool ready = false;
  std::string output;     // when ready: the engine's standard error so far
  LaunchFailure failure;  // when not ready
};

}  // namespace velto::engine
