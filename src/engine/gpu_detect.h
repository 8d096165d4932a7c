// Graphics-card detection: the vendors' tools and the system asked one after
// another, their answers joined into one list of GpuInfo.
//
//   source A  nvidia-smi (two queries: cards, then UUIDs unless MIG is on)
//   source B  rocm-smi --csv (header cells matched by name)
//   source C  the Windows display-adapter registry class, else wmic; on this
//             platform neither tool exists, so it runs nothing and yields no
//             records, but its parsers are built and exported
//   sysfs     this platform's own list of display adapters: the kernel's
//             /sys/class/drm cards (gpu_sysfs.h), for cards no tool reported
//   last      the ROCm HIP SDK probe and merge (hip_sdk.h)
//
// run_gpu_tool runs one tool found on PATH (environment scrubbed) and answers
// its standard output only when it exits 0 within the limit; a tool still
// running at the limit is killed with its whole process tree. detect_gpus
// never fails: a missing, failing or hanging tool only leaves its cards out.
// Everything blocks the calling thread; nothing is cached or shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::engine {

struct GpuInfo {
  uint32_t index = 0;
  std::string vendor;
  std::string name;
  std::optional<uint64_t> memory_mib;
  std::string source;
  std::optional<std::string> note;
  std::optional<std::string> note_severity;
  std::optional<std::string> arch;
  std::optional<std::string> uuid;
  std::optional<uint64_t> shared_memory_mib;  // no source fills it
  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

// The members in their fixed order, absent values as null.
nlohmann::ordered_json gpu_info_json(const GpuInfo& info);
nlohmann::ordered_json gpu_list_json(const std::vector<GpuInfo>& list);

inline constexpr std::chrono::milliseconds kGpuToolLimit{5000};

std::optional<std::string> run_gpu_tool(const std::string& program,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit = kGpuToolLimit);

// "intel", "amd", "nvidia" or "unknown", tested in that order.
std::string classify_gpu_vendor(std::string_view name);

// The decimal rule: unsigned decimal, one leading "+" allowed, nothing else.
std::optional<uint32_t> parse_decimal_u32(std::string_view cell);
std::optional<uint64_t> parse_decimal_u64(std::string_view cell);

// Source A from the two listings (the second may be absent).
std::vector<GpuInfo> parse_nvidia_smi(std::string_view cards,
                                      const std::optional<std::string>& uuids);
std::vector<GpuInfo> query_nvidia_smi();

// Source B from one rocm-smi CSV listing.
std::vector<GpuInfo> parse_rocm_smi(std::string_view listing);

struct RegValue {
  std::string subkey;
  std::string value;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};
std::vector<RegValue> parse_reg_query_values(std::string_view listing, std::string_view value_name);
std::vector<GpuInfo> registry_or_wmic_gpus(const std::vector<RegValue>& driver_desc,
                                           const std::vector<RegValue>& memory_size,
                                           const std::optional<std::string>& wmic_output,
                                           bool rocm_smi_found_cards);

inline constexpr const char* kAmdWithoutRocmNote =
    "Found without ROCm tools, so Velto AI cannot confirm the compute backend. Ollama and ComfyUI "
    "can still use the card if their ROCm or ZLUDA build is installed.";

// Where the kernel's card list and the PCI id database are read; tests point
// them at a tree of their own.
struct DrmSources {
  std::string drm_root = "/sys/class/drm";
  std::vector<std::string> pci_ids = {"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids"};
};

std::vector<GpuInfo> detect_gpus(const DrmSources& drm = {});

// Text helpers shared with the HIP SDK probe.
std::vector<std::string_view> split_lines(std::string_view text);
std::vector<std::string> split_cells(std::string_view line);

}  // namespace velto::engine
