// The MLX image engine's commands: start, status and unload of its server,
// and the engine's set-up with its status. Each blocks (file checks, a port
// probe, a short request) and runs on the blocking pool. Where the Mac engines
// do not run, start and set-up refuse with kMlxMacOnlyText and status reports
// it as "unsupported".
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/image_members.h"

namespace velto::image {

core::Result<nlohmann::json> mlx_start(const ImageMembers& members);
nlohmann::ordered_json mlx_status(const ImageMembers& members);
core::Result<nlohmann::json> mlx_unload(const ImageMembers& members);
core::Result<nlohmann::json> install_mlx_diffusion(const ImageMembers& members);
nlohmann::ordered_json install_mlx_diffusion_status(const ImageMembers& members);

}  // namespace velto::image
