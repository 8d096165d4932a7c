// "Repair environment": the ComfyUI folder's venv is set aside, a new one is
// built in its place (PyTorch, ComfyUI's requirements, the voice packages
// that live in it), and the old one comes back on any failure or cancel
// until the new one has proven that it imports. Then the old one is deleted
// in the background and the custom nodes' requirements are restored.
//
//   start_comfy_repair     the start command (job slot, refusals that leave
//                          the record alone, the own ComfyUI ended, thread)
//   repair_comfy_env_job   the job body
//   find_venv_passengers   the voice packages found in a venv, table order
//   restore_previous_venv  the rollback
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "comfy/comfy_job.h"
#include "comfy/comfy_job_params.h"
#include "comfy/members.h"
#include "core/result.h"

namespace velto::comfy {

struct VenvPassenger {
  std::string_view marker;
  std::string_view package;
  std::string_view label;
};

inline constexpr VenvPassenger kVenvPassengers[] = {
    {"faster_whisper", "faster-whisper", "Voice input (faster-whisper)"},
    {"piper", "piper-tts", "Neural voice output (Piper TTS)"},
};

std::vector<VenvPassenger> find_venv_passengers(const std::filesystem::path& venv);

struct VenvRotation {
  std::filesystem::path comfy_folder;
  std::filesystem::path venv;
  std::optional<std::filesystem::path> previous;
};

void restore_previous_venv(const VenvRotation& rotation, std::string_view status, std::string_view line,
                           core::Guarded<core::InstallStatus>& record);

core::Result<nlohmann::ordered_json> start_comfy_repair(ComfyMembers state, ComfyJobParams params = {});

void repair_comfy_env_job(ComfyMembers state, std::filesystem::path folder, std::string python, ComfyJobGuard guard,
                          const ComfyJobParams& params);

}  // namespace velto::comfy
