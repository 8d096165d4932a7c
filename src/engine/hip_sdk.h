// The last step of detect_gpus: an installed ROCm HIP SDK is asked through its
// hipInfo tool, its devices confirm AMD cards already listed (taking the
// device's architecture and an "info" note naming the ROCm version) and are
// appended when nobody else saw them.
//
// Candidate roots: the HIP_PATH* / ROCM_PATH / ROCM_PATH_* variables in the
// environment's order (quotes and trailing separators removed), then the
// version folders of <ProgramFiles|ProgramW6432|ProgramFiles(x86)>/AMD/ROCm
// (greatest dotted version first, other names after, real folders only),
// without repeats. The first root whose tool lists a usable device wins.
// Stateless; blocks while the tool runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gpu_detect.h"

namespace velto::engine {

struct HipDevice {
  uint32_t index = 0;
  std::string name;
  std::optional<std::string> arch;
  std::optional<uint64_t> memory_mib;
  friend bool operator==(const HipDevice&, const HipDevice&) = default;
};

struct HipSdk {
  std::string root;
  std::vector<HipDevice> devices;
};

std::vector<std::string> hip_candidate_roots();
std::vector<HipDevice> parse_hipinfo_listing(std::string_view listing);
std::optional<uint64_t> hip_memory_mib(std::string_view value);
std::optional<HipSdk> probe_hip_sdk();

void merge_hip_devices(std::vector<GpuInfo>& list, const std::vector<HipDevice>& devices,
                       const std::string& root);

std::string gpu_name_key(std::string_view name);
std::string hip_sdk_note(const std::optional<std::string>& version,
                         const std::optional<std::string>& arch);
std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text);
// The root's last component when it is a dotted version.
std::optional<std::string> hip_root_version(std::string_view root);

}  // namespace velto::engine
