// Removal of an installed Mac image model with the caches it leaves.
//
//   diffusers model   its repository cache folder, then the image engine's
//                     whole xet cache, measured first ("freedCacheBytes").
//   mflux model       this id's user marker and the pack's LoRA folder; the
//                     shared pack folder only with its last user; then the
//                     mflux engine's xet cache.
//   enhancer model    its folder in the mflux engine folder, then the xet cache.
// Refused while either install slot installs, and for mflux and enhancer
// models while an image run holds the engine. Works on every system.
#pragma once

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/mlx_install_enhancers.h"
#include "process/install_state.h"

namespace velto::image {

struct ImageDeleteContext {
  core::InstallSlot model_install;
  core::InstallSlot engine_install;
  std::function<bool()> run_in_progress;
  std::filesystem::path image_engine_dir;  // mlx_image_engine_dir()
  std::filesystem::path mflux_engine_dir;  // mlx_engine_dir(kImage)
  EnhancerHooks enhancers;
};

// args: {"id"}
core::Result<nlohmann::ordered_json> delete_image_model(const ImageDeleteContext& context, const nlohmann::json& args);

}  // namespace velto::image
