// ImageMembers: what the image engine commands use of the application state,
// handed over when the application registers them. Copies share every handle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/hf_token.h"
#include "image/mlx_image_slots.h"
#include "image/mlx_server.h"
#include "platform/platform_facts.h"
#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::image {

struct ImageMembers {
  platform::PlatformFacts platform;
  HfTokenSlot hf_token;
  MlxServerSlot* server = nullptr;  // lives as long as the application state
  ImageRunState* run = nullptr;     // the one image job; as long as the state
  ServerRuns* server_runs = nullptr;
  // The other Mac jobs that a picture must not run beside (seams the
  // application connects; nothing set reads as not busy).
  std::function<bool()> music_busy;
  std::function<bool()> training_in_progress;
  core::InstallSlot engine_install;
  core::InstallSlot model_install;
  core::InstallSlot video_engine_install;  // read: the prompt enhancer runs on the video engine
  core::SharedGuarded<std::string> python_path;  // the interpreter chosen at start-up
  uint16_t mlx_port = kMlxPort;

  std::optional<std::string> preferred_python() const;
};

}  // namespace velto::image
