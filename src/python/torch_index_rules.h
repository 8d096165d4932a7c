// The pure rules of the PyTorch wheel source choice. Standard library only;
// thread-safe.
//
//   read_compute_capability  the highest (major, minor) over nvidia-smi's
//       "compute_cap" lines: the text before the first "." is the major, the
//       text up to the next "." the minor (0 when missing or unreadable);
//       lines whose major does not read as an unsigned number are skipped.
//   passes_rdna_rule  true for a Radeon RX 7000 or RX 9000 card name: the
//       first "rx" (not directly after a letter or digit) followed, after
//       white space, by exactly four digits decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace velto::python {

struct ComputeCapability {
  uint32_t major = 0;
  uint32_t minor = 0;
  auto operator<=>(const ComputeCapability&) const = default;
};

std::optional<ComputeCapability> read_compute_capability(std::string_view nvidia_smi_output);
bool passes_rdna_rule(std::string_view card_name);

}  // namespace velto::python
