// The voice subsystem's records held by AppState: the persistent speech-to-text
// server and the voice-loop sidecar handle (with its stop flag).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/unique_fd.h"
#include "process/child_handle.h"

namespace velto::voice {

struct WhisperServer {
  process::ChildHandle child;
  platform::UniqueFd stdin_pipe;  // the server's input, when the owner took it out of `child`
};

struct VoiceSidecar {
  std::mutex mutex;
  std::optional<process::ChildHandle> child;
  bool stop_requested = false;  // raised under `mutex` before a requested exit
};

}  // namespace velto::voice
