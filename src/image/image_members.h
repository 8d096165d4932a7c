// ImageMembers: what the image engine commands use of the application state,
// handed over when the application registers them. Copies share every handle.
#pragma once

#include <cstdint>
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
  core::InstallSlot engine_install;
  core::InstallSlot model_install;
  core::InstallSlot video_engine_install;  // read: the prompt enhancer runs on the video engine
  MlxImageRunSlot* run = nullptr;          // lives as long as the application state
  core::SharedGuarded<std::string> python_path;  // the interpreter chosen at start-up
  uint16_t mlx_port = kMlxPort;

  std::optional<std::string> preferred_python() const;
};

}  // namespace velto::image
