// stop_all_backends: the one stop-everything step every way out of the program
// runs first (quit, exit_app, restart_after_update, the exit event, the
// release of AppState). In a fixed order it ends the tunnel, Ollama, the
// built-in engine and its embeddings server, ComfyUI, the MLX children and
// runs, the running install slots (video_generation excepted), the character
// trainer, the registered installer children, the whisper server, the voice
// sidecar (after a grace) and the computer-use session, printing one console
// line for each thing it found. It never fails and never holds two members'
// locks at once. A second run finds nothing left and prints nothing, except
// the installer line (the installer registry is copied, never emptied).
#pragma once

#include <chrono>

namespace velto::app {

class AppState;

inline constexpr std::chrono::milliseconds kSidecarStopGrace{1500};

void stop_all_backends(AppState& state,
                       std::chrono::milliseconds sidecar_grace = kSidecarStopGrace);

}  // namespace velto::app
