// Which NVIDIA card the character trainer's children run on, and how they are
// pinned to it.
//
//   pick_training_gpu   the first rule that gives a card: the Hardware tab's
//                       selection (vendor "nvidia", listed indices that
//                       exist), then CUDA_VISIBLE_DEVICES (a card detection
//                       does not know is still picked, as "device N"), then
//                       the card with the most memory. Among candidates the
//                       most memory wins (unknown counts as 0), a tie going
//                       to the later card. No NVIDIA card and no variable:
//                       no pick.
//   apply_gpu_pin       CUDA_DEVICE_ORDER=PCI_BUS_ID and CUDA_VISIBLE_DEVICES
//                       = the card's uuid, else its index.
//   parse_visible_devices  see visible_devices.h.
// pick_training_gpu runs detection (it may take seconds); the rest is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gpu_detect.h"
#include "engine/server_record.h"
#include "process/child_command.h"
#include "training/visible_devices.h"

namespace velto::training {

inline constexpr std::string_view kPickedBySelection = "the Hardware tab's GPU selection";
inline constexpr std::string_view kPickedByVisibleDevices = "the CUDA_VISIBLE_DEVICES already set for this process";
inline constexpr std::string_view kPickedByMemory = "the card with the most memory";

struct TrainingGpuPick {
  std::optional<uint64_t> memory_mib;
  std::string name;
  std::optional<std::string> uuid;
  std::string reason;
  uint32_t index = 0;
};

std::optional<TrainingGpuPick> pick_training_gpu(const engine::GpuSelection& selection);
// The same choice over given cards and variable, for callers that detected
// already (and for checks without a card).
std::optional<TrainingGpuPick> pick_training_gpu_from(const std::vector<engine::GpuInfo>& cards,
                                                      const engine::GpuSelection& selection,
                                                      std::optional<std::string_view> visible_devices);

void apply_gpu_pin(process::ChildCommand& command, const TrainingGpuPick& pick);

}  // namespace velto::training
