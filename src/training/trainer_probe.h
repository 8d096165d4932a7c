// The trainer environment check: a short Python script run in the trainer's
// interpreter that tells whether PyTorch loads, which card it sees, which
// architectures its build carries and whether musubi_tuner is importable.
//
//   probe_trainer_env   runs the script (scrubbed environment, the trainer
//                       child variables, the cache variables when the folder
//                       is customised, the card pin) and reads its answer.
//                       Never fails: a child that cannot start, fails, or
//                       runs past `limit` (its tree is then killed) is
//                       TorchBroken. Blocks the calling thread.
//   read_trainer_probe / probe_outcome_text  see trainer_probe_reading.h.
//   trainer_cache_env   the pip, Hugging Face and PyTorch cache folders under
//                       <root>/cache, only when enabled; creates nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "process/child_command.h"
#include "training/trainer_probe_reading.h"
#include "training/training_gpu.h"

namespace velto::training {

inline constexpr std::chrono::minutes kTrainerProbeLimit{10};

extern const std::string_view kTrainerCheckScript;

TrainerProbe probe_trainer_env(const std::filesystem::path& root, const std::filesystem::path& python,
                               const std::optional<std::string>& vendor, const std::optional<TrainingGpuPick>& pick,
                               std::string_view label,
                               std::chrono::milliseconds limit = kTrainerProbeLimit);

void trainer_cache_env(process::ChildCommand& command, const std::filesystem::path& root, bool enabled);

}  // namespace velto::training
