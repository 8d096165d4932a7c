#include "app/stop_all.h"

#include <cstdio>
#include <optional>
#include <string>

#include "computer/stop_control.h"
#include "app/app_state.h"
#include "core/console_line.h"
#include "core/logging.h"
#include "image/mlx_image_slots.h"
#include "media/music_slots.h"
#include "media/video_child.h"
#include "process/tree_kill.h"
#include "remote/tunnel_stop.h"
#include "training/mlx_train_slot.h"
#include "voice/stop_voice_sidecar.h"
#include "voice/voice_setup_status.h"
#include "voice/stop_whisper_server.h"

namespace velto::app {
using namespace velto::core;
namespace {

template <typename T>
std::optional<T> take(Guarded<std::optional<T>>& member) {
  auto held = member.lock();
  std::optional<T> out;
  out.swap(*held);
  return out;
}

// A forced kill of the child alone, then its reaping (a failure is ignored).
void kill_and_reap(process::ChildHandle& child) {
  if (!child.has_child()) return;
  (void)child.kill();
  (void)child.wait();
}

}  // namespace

void stop_all_backends(AppState& state, std::chrono::milliseconds sidecar_grace) {
  state.shutting_down.store(true);

  // 1. The quick tunnel.
  std::optional<process::ChildHandle> tunnel;
  {
    std::lock_guard hold(state.remote_services.mutex);
    tunnel.swap(state.remote_services.tunnel_child);
  }
  if (tunnel) remote::kill_tunnel_process(std::move(*tunnel));

  // 2. Ollama: its whole tree.
  if (auto ollama = take(*state.ollama_child)) {
    if (ollama->has_child()) process::kill_child_tree(*ollama);
    say("[Ollama] Stopped (explicit shutdown)");
  }

  // 3. The engine code takes the coming exit of its server for a requested stop.
  state.engine_stop_requested.exchange(true);

  // 4, 5. The built-in engine and its embeddings server.
  if (auto engine = take(state.engine_server)) {
    kill_and_reap(engine->child);
    say("[Engine] Velto Engine stopped (explicit shutdown)");
  }
  if (auto embed = take(state.embed_server)) {
    kill_and_reap(embed->child);
    say("[Engine] Velto Engine embeddings server stopped (explicit shutdown)");
  }

  // 6. ComfyUI: its whole tree.
  if (auto comfy = take(state.comfyui_child)) {
    if (comfy->has_child()) process::kill_child_tree(*comfy);
    say("[ComfyUI] Stopped (explicit shutdown)");
  }

  // 7. The MLX video child: its whole tree, and a Motion Control job's edge-map video.
  if (media::stop_video_child(*state.mlx_video_child)) say("[MLX] video subprocess stopped (explicit shutdown)");

  // 8. The engines' own run slots.
  SubsystemRuns& runs = state.subsystem_runs;
  image::stop_mlx_server(runs.mlx_image.server);
  image::stop_mlx_image_run_child(runs.mlx_image.run);
  media::stop_music_run_child(runs.music);
  training::stop_mlx_train_run_child(runs.mlx_train.run);

  // 9. Running installs; the video generation is left alone.
  bool any_install = false;
  for (InstallSlot* slot : {&state.image_engine_install, &state.image_model_install,
                            &state.video_engine_install, &state.video_model_install,
                            &state.music_install}) {
    if (cancel_install(*slot)) any_install = true;
  }
  if (any_install) say("[MLX] running install stopped (explicit shutdown)");

  // 10. The character trainer.
  std::optional<uint32_t> trainer;
  trainer.swap(*state.trainer_pid->lock());
  if (trainer) {
    process::kill_pid_tree(*trainer);
    say("[Trainer] Training stopped (explicit shutdown)");
  }

  // 11. Installer children: the registry is copied, not emptied.
  auto installers = runs.installers.installer_child_ids();
  for (uint32_t pid : installers) process::kill_pid_tree(pid);
  if (!installers.empty()) {
    log::info("velto_ai::commands::install::children", "killed installer child process trees",
              {{"count", installers.size()}});
    say("[Install] " + std::to_string(installers.size()) +
        " installer child tree(s) stopped (explicit shutdown)");
  }

  // The voice setup is asked to stop; it notices at its next check.
  voice::cancel_voice_setup(state.voice_setup);

  // 12. The whisper server.
  voice::stop_whisper_server_if_running(*state.whisper_server);

  // 13. The voice-loop sidecar: the stop flag first, then the stop with a grace.
  bool sidecar_running = false;
  {
    std::lock_guard hold(state.voice_sidecar->mutex);
    state.voice_sidecar->stop_requested = true;
    sidecar_running = state.voice_sidecar->child && state.voice_sidecar->child->has_child();
  }
  if (sidecar_running) voice::stop_voice_sidecar(*state.voice_sidecar, sidecar_grace);

  // 14. Computer use, only when a command created its state during this run.
  if (auto computer_state = state.computer_use->existing()) {
    computer::stop_computer_control(*computer_state, computer::StopReason::kUser);
  }
}

}  // namespace velto::app
