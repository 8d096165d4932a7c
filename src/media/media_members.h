// MediaMembers: what the music and video commands use of the application
// state, handed over when the application registers them. Copies share every
// handle; the pointers live as long as the application state.
//
// The seams (std::function members) reach engines on this module's floor or
// above it (the MLX image server, character training); one left empty reads
// as "not busy" or "nothing to unload".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "media/music_slots.h"
#include "media/video_child.h"
#include "media/video_job.h"
#include "platform/platform_facts.h"
#include "process/install_state.h"
#include "python/hub_files.h"
#include "python/python_import.h"

namespace velto::media {

struct MediaMembers {
  platform::PlatformFacts platform;
  MusicRunState* music = nullptr;  // the one music run of the application
  core::InstallSlot music_install;
  core::InstallSlot video_engine_install;
  core::InstallSlot video_model_install;
  core::InstallSlot video_generation;
  VideoChildSlot video_child;  // the application's mlx_video_child
  core::SharedGuarded<std::string> python_path;  // the interpreter chosen at start-up
  core::SharedGuarded<std::optional<std::string>> hf_token;

  std::function<bool()> image_engine_busy;
  std::function<bool()> training_in_progress;
  // Asks the MLX image server, when it runs, to unload its model; answers
  // {"was_loaded", "running", …} or nothing when it could not ask.
  std::function<nlohmann::json()> unload_image_model;
  // The image engines' check of a video run's LoRAs.
  VideoLoraCheck check_video_loras;

  // Where the music engine's source archive is fetched from (tests: loopback)
  // and the Hugging Face hub its weights are listed by (tests: the stand-in).
  std::string music_source_host = "https://github.com";
  std::string hub_base = std::string(python::kHfHubBase);
  // The private Python when no environment exists (ensure_private_python when
  // empty) and the machine's memory (total_ram_bytes when empty).
  python::EnsurePrivatePython ensure_private_python;
  std::function<uint64_t()> total_ram_bytes;
};

}  // namespace velto::media
