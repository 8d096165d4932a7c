#include "voice/stop_voice_sidecar.h"

#include "core/logging.h"
#include "process/tree_kill.h"
#include "voice/sidecar_events.h"

namespace velto::voice {
namespace {

constexpr const char* kLogTarget = "velto_ai::commands::voice_loop::sidecar";
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kAfterKill = std::chrono::seconds(5);

void finish_child(VoiceSidecarState& sidecar, std::optional<int> code) {
  sidecar.child.reset();
  sidecar.input.reset();
  sidecar.token.reset();
  apply_sidecar_event(sidecar, sidecar_event::Exited{code});
  core::log::info(kLogTarget, "voice loop sidecar exited",
                  {{"generation", sidecar.generation}, {"code", code ? std::to_string(*code) : "none"}});
  sidecar.changed.notify_all();
}

// Waits until the child of `generation` is gone or a newer one came, at most
// `limit`. True when it is gone.
bool wait_gone(std::unique_lock<std::mutex>& hold, VoiceSidecarState& sidecar, uint64_t generation,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (sidecar.generation != generation || !sidecar.child) return true;
    if (reap_sidecar_if_ended(sidecar)) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    sidecar.changed.wait_until(hold, std::min(deadline, now + kPoll));
  }
}

}  // namespace

bool reap_sidecar_if_ended(VoiceSidecarState& sidecar) {
  if (!sidecar.child) return true;
  auto state = sidecar.child->try_wait();
  if (!state) {
    finish_child(sidecar, std::nullopt);
    return true;
  }
  if (!state->has_value()) return false;
  finish_child(sidecar, (*state)->exit_code);
  return true;
}

void stop_voice_sidecar(VoiceSidecarState& sidecar, std::chrono::milliseconds grace) {
  std::unique_lock hold(sidecar.mutex);
  if (!sidecar.child) {
    sidecar.reason.reset();
    sidecar.port_known = false;
    sidecar.stop_requested = false;
    sidecar.phase = SidecarPhase::kStopped;
    sidecar.changed.notify_all();
    return;
  }
  apply_sidecar_event(sidecar, sidecar_event::StopRequested{});
  sidecar.input.reset();  // the request to leave
  const uint64_t generation = sidecar.generation;
  if (wait_gone(hold, sidecar, generation, grace)) return;

  if (sidecar.generation == generation && sidecar.child) {
    core::log::warn(kLogTarget, "voice loop sidecar did not leave in time, killing it");
    process::kill_pid_tree(sidecar.child->id());
    (void)sidecar.child->kill();
  }
  if (wait_gone(hold, sidecar, generation, kAfterKill)) return;

  if (sidecar.generation != generation || !sidecar.child) return;
  auto status = sidecar.child->wait();
  finish_child(sidecar, status ? status->exit_code : std::nullopt);
}

}  // namespace velto::voice
