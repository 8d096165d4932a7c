// The model manager's install, status and cancel commands for Mac image
// models. One install runs at a time behind the image model install slot; the
// id decides which set-up runs on a new thread:
//
//   prompt-enhancer model  the enhancer set-up (through EnhancerHooks);
//   mflux model            mflux_install_thread;
//   diffusers model        diffusers_install_thread, once the image engine is
//                          set up and the model is not retired.
//
// Replies: {"ok", "status": "complete", "id"} when the model is already
// installed, {"ok", "status": "installing", "id"} when a set-up started, and
// {"ok", "status": "installing"} when another install holds the slot.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/image_catalog.h"
#include "image/image_members.h"
#include "image/mlx_install_enhancers.h"

namespace velto::image {

// How each set-up starts once the slot is taken; the defaults start threads
// that end the slot themselves.
struct ImageInstallStarters {
  std::function<void(const ImageModel&)> diffusers;
  std::function<void(const ImageModel&, const MfluxPackSpec&)> mflux;
  std::function<void(const std::string& id)> enhancer;
};

struct ImageInstallContext {
  const ImageMembers& members;
  EnhancerHooks enhancers;
  core::InstallSlot video_engine_install;
  std::filesystem::path image_engine_dir;  // mlx_image_engine_dir()
  std::filesystem::path mflux_engine_dir;  // mlx_engine_dir(kImage)
  std::function<bool(const ImageModel&)> installed;  // image_model_installed
  ImageInstallStarters starters;
};

core::Result<nlohmann::ordered_json> install_image_model(const ImageInstallContext& context,
                                                         const nlohmann::json& args);
// The model slot's record.
nlohmann::ordered_json image_install_status(const ImageMembers& members);
// The model slot, then the engine slot: {"ok": true, "cancelled"}.
nlohmann::ordered_json cancel_image_install(const ImageMembers& members);

// The real starters: a detached thread per set-up.
ImageInstallStarters image_install_threads(const ImageMembers& members, const std::filesystem::path& mflux_engine_dir);

}  // namespace velto::image
