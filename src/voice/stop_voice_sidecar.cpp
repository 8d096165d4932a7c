#include "voice/stop_voice_sidecar.h"

#include "core/logging.h"
#include "process/tree_kill.h"

namespace velto::voice {

void stop_voice_sidecar(VoiceSidecar& sidecar, std::chrono::milliseconds grace) {
  std::lock_guard hold(sidecar.mutex);
  if (!sidecar.child || !sidecar.child->has_child()) {
    sidecar.child.reset();
    sidecar.stop_requested = false;
    return;
  }
  sidecar.stop_requested = true;
  sidecar.child->take_stdin().reset();  // closing its input asks it to leave

  auto exited = sidecar.child->wait_for(grace);
  if (!exited || !*exited) {
    core::log::warn("velto_ai::commands::voice_loop::sidecar",
                    "voice loop sidecar did not leave in time, killing it");
    process::kill_child_tree(*sidecar.child);
  }
  sidecar.child.reset();
}

}  // namespace velto::voice
