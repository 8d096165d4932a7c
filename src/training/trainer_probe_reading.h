// Reading the trainer environment check's answer, kept to the standard
// library so the fuzz harness can build it.
//
//   read_trainer_probe  the decision from the script's exit, output and error
//                       output.
//   probe_outcome_text  the diagnosis sentence of an outcome ("" for Ready).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

TrainerProbe read_trainer_probe(bool exited_ok, std::string_view out, std::string_view err,
                                const std::optional<std::string>& vendor);

std::string probe_outcome_text(const TrainerProbeOutcome& outcome);

}  // namespace velto::training
