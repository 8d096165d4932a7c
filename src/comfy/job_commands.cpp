/*
 * Forwards each ComfyUI command to the function that does its work, with status and cancel acting
 * on the one install record in the state.
 */
#include "comfy/job_commands.h"

#include "comfy/comfy_job.h"
#include "comfy/install_job.h"
#include "comfy/repair_job.h"
#include "comfy/update_job.h"

namespace velto::comfy {

core::Result<nlohmann::ordered_json> install_comfyui_body(std::optional<std::string> install_path,
                                                          ComfyMembers state) {
  return start_comfy_install(state, std::move(install_path));
}

nlohmann::ordered_json install_comfyui_status_body(ComfyMembers state) {
  return comfy_install_status_json(*state.comfyui_install);
}

// The install job reads this flag at its own checks, so a cancel made through it takes effect at
// the next check, not necessarily before this call returns.
nlohmann::ordered_json cancel_comfyui_install_body(ComfyMembers state) {
  return cancel_comfy_job(*state.comfyui_install, state.comfyui_install_cancel);
}

core::Result<nlohmann::ordered_json> update_comfyui_body(ComfyMembers state) { return start_comfy_update(state); }

core::Result<nlohmann::ordered_json> repair_comfyui_env_body(ComfyMembers state) { return start_comfy_repair(state); }

}  // namespace velto::comfy
