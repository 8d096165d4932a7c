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
//   read_trainer_probe  the decision from the script's exit, output and error
//                       output (pure).
//   probe_outcome_text  the diagnosis sentence of an outcome ("" for Ready).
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
#include "training/training_gpu.h"

namespace velto::training {

struct ProbeReady {
  bool operator==(const ProbeReady&) const = default;
};
struct ProbeTorchBroken {
  std::string detail;
  bool operator==(const ProbeTorchBroken&) const = default;
};
struct ProbeCardNewerThanBuild {
  uint32_t card_major = 0;
  uint32_t build_highest = 0;
  bool operator==(const ProbeCardNewerThanBuild&) const = default;
};
struct ProbeCardOlderThanBuild {
  std::optional<std::string> name;
  uint32_t card_major = 0;
  uint32_t card_minor = 0;
  uint32_t build_lowest = 0;
  bool operator==(const ProbeCardOlderThanBuild&) const = default;
};
struct ProbeNoUsableGpu {
  std::string vendor;
  bool operator==(const ProbeNoUsableGpu&) const = default;
};
struct ProbeMusubiMissing {
  bool operator==(const ProbeMusubiMissing&) const = default;
};

using TrainerProbeOutcome = std::variant<ProbeReady, ProbeTorchBroken, ProbeCardNewerThanBuild,
                                         ProbeCardOlderThanBuild, ProbeNoUsableGpu, ProbeMusubiMissing>;

struct TrainerProbe {
  TrainerProbeOutcome outcome;
  std::optional<uint64_t> vram_mib;
  std::optional<std::pair<uint32_t, uint32_t>> capability;
};

inline constexpr std::chrono::minutes kTrainerProbeLimit{10};

extern const std::string_view kTrainerCheckScript;

TrainerProbe probe_trainer_env(const std::filesystem::path& root, const std::filesystem::path& python,
                               const std::optional<std::string>& vendor, const std::optional<TrainingGpuPick>& pick,
                               std::string_view label,
                               std::chrono::milliseconds limit = kTrainerProbeLimit);

TrainerProbe read_trainer_probe(bool exited_ok, std::string_view out, std::string_view err,
                                const std::optional<std::string>& vendor);

std::string probe_outcome_text(const TrainerProbeOutcome& outcome);

void trainer_cache_env(process::ChildCommand& command, const std::filesystem::path& root, bool enabled);

}  // namespace velto::training
