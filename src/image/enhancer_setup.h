// The install thread of a prompt-enhancer model, behind the image model
// install slot.
//
// The enhancer runs on an environment that carries mlx_vlm, normally the
// video engine's: when find_enhancer_python finds none, the video engine's
// environment is made ready first (ensure_mlx_video_package). Then exactly
// the files of the model's variant folder ("4bit/") at the pinned revision
// are fetched into <engine folder>/<id> (skipped while its manifest
// verifies), checked by size against the hub's listing and recorded in
// ".kh-pack.json", and the model's used-by marker is written last, so an
// interrupted setup never looks installed.
//
// Ends the slot once: "complete" with "<id> installed", or through
// finish_install ("idle" and "Cancelled." after a cancel, else "error" with
// the text). Blocks its thread; the caller has begun the slot.
#pragma once

#include <filesystem>
#include <thread>

#include "image/enhancer_catalogue.h"
#include "image/hf_download.h"
#include "image/hub_client.h"
#include "process/install_state.h"
#include "python/engine_envs.h"

namespace velto::image {

struct EnhancerSetupJob {
  std::filesystem::path engine_dir;  // mlx_engine_dir(kImage) in the program
  python::VideoEngineSetup video;    // how the video engine's environment is made
  const EnhancerEntry* entry = nullptr;
  core::InstallSlot slot;
  HubAccess hub;                      // its token slot is the one the download child gets too
  HfDownloadSupervision supervision;
};

void enhancer_setup_thread(const EnhancerSetupJob& job);

}  // namespace velto::image
