// The ComfyUI install: clone (or pull) ComfyUI, give it its own venv with the
// PyTorch build that fits the machine, install its requirements, prove that
// the environment imports, then record the folder (AppState and config.json).
//
//   clone_target_kind         0 a ComfyUI checkout (.git and main.py), 1 a
//                             git repository without main.py, 2 no .git
//   clone_target_refusal_text the refusal for kinds 1 and 2
//   start_comfy_install       the start command's sequence (job slot, record,
//                             no-Python refusal, thread)
//   install_comfy_job         the job body, on its own thread
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "comfy/comfy_job.h"
#include "comfy/comfy_job_params.h"
#include "comfy/members.h"
#include "core/result.h"

namespace velto::comfy {

int clone_target_kind(const std::filesystem::path& folder);
std::string clone_target_refusal_text(const std::filesystem::path& folder, int kind);
bool has_main_py(const std::filesystem::path& folder);

// "installPath", else $HOME/ComfyUI (the relative "ComfyUI" without HOME).
std::filesystem::path default_comfy_install_folder();

core::Result<nlohmann::ordered_json> start_comfy_install(ComfyMembers state, std::optional<std::string> install_path,
                                                         ComfyJobParams params = {});

void install_comfy_job(ComfyMembers state, std::filesystem::path folder, std::string python, ComfyJobGuard guard,
                       const ComfyJobParams& params);

// The closing notice's note when config.json could not be written.
std::string config_save_failure_note(const core::Error& error);

}  // namespace velto::comfy
