// The model manager's Mac image commands: the catalogue listing, the LoRA
// folder, and install, status, cancel and delete of a model. Each blocks
// (file checks, folder walks) and runs on the blocking pool; all but the
// install work on every system.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/image_members.h"

namespace velto::image {

nlohmann::ordered_json mlx_image_models(const ImageMembers& members);
core::Result<nlohmann::ordered_json> mlx_loras(const ImageMembers& members);
core::Result<nlohmann::ordered_json> mlx_lora_delete(const ImageMembers& members, const nlohmann::json& args);
core::Result<nlohmann::ordered_json> mlx_loras_open_folder(const ImageMembers& members);
core::Result<nlohmann::ordered_json> mlx_image_install_model(const ImageMembers& members, const nlohmann::json& args);
nlohmann::ordered_json mlx_image_install_status(const ImageMembers& members);
nlohmann::ordered_json mlx_image_cancel_install(const ImageMembers& members);
core::Result<nlohmann::ordered_json> mlx_image_delete_model(const ImageMembers& members, const nlohmann::json& args);

}  // namespace velto::image
