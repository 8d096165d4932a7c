#include "comfy/update_gate.h"

#include <fmt/format.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "comfy/comfy_process.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/logging.h"
#include "net/http_client.h"
#include "net/local_host.h"

namespace velto::comfy {

namespace {

constexpr const char* kTarget = "velto_ai::comfy";
// A closed port refuses at once; this only bounds a port that accepts but hangs.
constexpr std::chrono::seconds kPortProbeLimit{2};

bool own_child_running(ComfyMembers& state) {
  auto held = state.comfyui_child.lock();
  if (!*held) return false;
  auto ended = (*held)->try_wait();
  if (!ended || !*ended) return true;  // still running, or its state cannot be read
  held->reset();
  return false;
}

}  // namespace

bool queue_body_is_busy(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  for (const char* key : {"queue_running", "queue_pending"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_array() && !it->empty()) return true;
  }
  return false;
}

bool wait_port_closed(uint16_t port, const GateTiming& timing) {
  auto deadline = std::chrono::steady_clock::now() + timing.port_wait;
  for (;;) {
    if (!comfy_port_answers(port, kPortProbeLimit)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(timing.port_poll);
  }
}

GateOutcome stop_comfy_for_update(ComfyMembers state, const GateTiming& timing) {
  if (!net::is_local_host(state.comfyui_host.snapshot())) return {GateKind::kProceed, {}, 0};
  uint16_t port = state.comfyui_port.snapshot();
  if (!comfy_port_answers(port)) return {GateKind::kProceed, {}, port};
  if (!own_child_running(state) && !find_comfy_orphan_pid(port)) return {GateKind::kNotOurs, {}, port};

  net::HttpRequest request;
  request.url = fmt::format("http://localhost:{}/queue", port);
  request.total_timeout = timing.queue_limit;
  auto answer = net::http_call(request);
  if (!answer) {
    return {GateKind::kCheckFailed, "could not reach ComfyUI's queue: " + core::error_text(answer.error()), port};
  }
  if (answer->head.status < 200 || answer->head.status > 299) {
    return {GateKind::kCheckFailed, fmt::format("ComfyUI's queue endpoint answered with {}", answer->head.status),
            port};
  }
  auto body = core::parse_json_bounded_or_reason(answer->body);
  if (!body) return {GateKind::kCheckFailed, "could not read ComfyUI's queue: " + body.error(), port};
  if (queue_body_is_busy(*body)) return {GateKind::kBusy, {}, port};

  auto stopped = stop_comfyui_process(state);
  std::string status = stopped.value("status", "");
  if (status == "not_ours") return {GateKind::kNotOurs, {}, port};
  core::log::info(kTarget, "stopped the app's own idle ComfyUI", {{"port", port}, {"status", status}});
  if (wait_port_closed(port, timing)) return {GateKind::kStopped, {}, port};
  return {GateKind::kDidNotStop, {}, port};
}

}  // namespace velto::comfy
