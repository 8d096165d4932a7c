// The render gate in front of anything that replaces ComfyUI's files while it
// may run: a ComfyUI elsewhere or silent is left alone; one this program did
// not start, or one that is generating, is refused; the program's own idle
// ComfyUI is stopped and the gate waits for its port to close.
//
//   stop_comfy_for_update  the outcome (see GateOutcome)
//   wait_port_closed       true once the port stops answering within the wait
// Blocking (HTTP requests bounded by their limits, a stop, a port wait);
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "comfy/members.h"

namespace velto::comfy {

struct GateTiming {
  std::chrono::milliseconds queue_limit{std::chrono::seconds(3)};
  std::chrono::milliseconds port_wait{std::chrono::seconds(10)};
  std::chrono::milliseconds port_poll{400};
};

enum class GateKind { kProceed, kStopped, kNotOurs, kBusy, kCheckFailed, kStopFailed, kDidNotStop };

struct GateOutcome {
  GateKind kind = GateKind::kProceed;
  std::string text;  // kCheckFailed and kStopFailed
  uint16_t port = 0;
};

GateOutcome stop_comfy_for_update(ComfyMembers state, const GateTiming& timing = {});

bool wait_port_closed(uint16_t port, const GateTiming& timing = {});

// Whether a /queue answer body shows work: an object whose "queue_running" or
// "queue_pending" is a non-empty array.
bool queue_body_is_busy(const nlohmann::json& body);

}  // namespace velto::comfy
