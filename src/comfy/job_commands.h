// The command bodies of the ComfyUI install, update and repair jobs and of
// their shared status and cancel commands.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "comfy/members.h"
#include "core/result.h"

namespace velto::comfy {

core::Result<nlohmann::ordered_json> install_comfyui_body(std::optional<std::string> install_path,
                                                          ComfyMembers state);
nlohmann::ordered_json install_comfyui_status_body(ComfyMembers state);
nlohmann::ordered_json cancel_comfyui_install_body(ComfyMembers state);
core::Result<nlohmann::ordered_json> update_comfyui_body(ComfyMembers state);
core::Result<nlohmann::ordered_json> repair_comfyui_env_body(ComfyMembers state);

}  // namespace velto::comfy
