// Whether the voice-loop setup runs right now: raised by the setup for its
// whole run, read by whatever must not overlap it (the runtime-folder move).
// One process-wide flag; thread-safe.
#pragma once

#include <atomic>

namespace velto::voice {

inline std::atomic<bool>& voice_setup_running() {
  static std::atomic<bool> running{false};
  return running;
}

}  // namespace velto::voice
