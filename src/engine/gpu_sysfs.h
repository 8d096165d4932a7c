// Graphics cards as the kernel lists them: every /sys/class/drm/card<N> whose
// device folder names a PCI vendor, so a card is seen even when no vendor
// tool (nvidia-smi, rocm-smi) is installed.
//
//   vendor      device/vendor (0x8086 intel, 0x1002 amd, 0x10de nvidia,
//               anything else unknown); a card without a readable vendor is
//               left out (connectors, render nodes and platform framebuffers)
//   name        device/product_name when the driver reports one, else the
//               PCI id database's device name, else "<Maker> graphics
//               (vvvv:dddd)"
//   memory_mib  device/mem_info_vram_total in bytes (amdgpu); absent when the
//               driver reports none (Intel integrated graphics, nouveau)
//   index       a counter per vendor in card-number order
//
// NVIDIA cards come only from nvidia-smi, which ships with the driver CUDA
// needs, so the kernel's view never adds one; AMD cards are left out when
// rocm-smi already listed cards. Reads small files only; stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gpu_detect.h"

namespace velto::engine {

inline constexpr const char* kGpuSourceSysfs = "sysfs";

inline constexpr const char* kAmdWithoutRocmSysfsNote =
    "Found without ROCm tools, so Velto AI cannot confirm the compute backend. Ollama and ComfyUI "
    "can still use the card if their ROCm build is installed.";

// One device's name from the text of a PCI id database (the pci.ids format),
// or none when the database does not list it.
std::optional<std::string> pci_ids_device_name(std::string_view database, uint16_t vendor,
                                               uint16_t device);

std::vector<GpuInfo> drm_sysfs_gpus(const DrmSources& sources, bool rocm_smi_found_cards);

}  // namespace velto::engine
