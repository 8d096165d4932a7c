#include "training/training_gpu.h"

#include <algorithm>
#include <cstdlib>

#include "training/visible_devices.h"

namespace velto::training {
namespace {

const engine::GpuInfo* most_memory(const std::vector<const engine::GpuInfo*>& candidates) {
  const engine::GpuInfo* best = nullptr;
  for (const auto* card : candidates) {
    // ">=" hands a tie to the later card.
    if (!best || card->memory_mib.value_or(0) >= best->memory_mib.value_or(0)) best = card;
  }
  return best;
}

TrainingGpuPick pick_of(const engine::GpuInfo& card, std::string_view reason) {
  return TrainingGpuPick{card.memory_mib, card.name, card.uuid, std::string(reason), card.index};
}

std::vector<const engine::GpuInfo*> cards_with_index(const std::vector<engine::GpuInfo>& cards,
                                                     const std::vector<uint32_t>& indices) {
  std::vector<const engine::GpuInfo*> out;
  for (const auto& card : cards) {
    if (std::find(indices.begin(), indices.end(), card.index) != indices.end()) out.push_back(&card);
  }
  return out;
}

}  // namespace

std::optional<TrainingGpuPick> pick_training_gpu_from(const std::vector<engine::GpuInfo>& cards,
                                                      const engine::GpuSelection& selection,
                                                      std::optional<std::string_view> visible_devices) {
  std::vector<engine::GpuInfo> nvidia;
  for (const auto& card : cards) {
    if (card.vendor == "nvidia") nvidia.push_back(card);
  }
  if (selection.vendor == "nvidia" && !selection.indices.empty() && !nvidia.empty()) {
    if (const auto* card = most_memory(cards_with_index(nvidia, selection.indices))) {
      return pick_of(*card, kPickedBySelection);
    }
  }
  if (visible_devices) {
    std::vector<uint32_t> named = parse_visible_devices(*visible_devices, nvidia);
    if (!named.empty()) {
      if (const auto* card = most_memory(cards_with_index(nvidia, named))) {
        return pick_of(*card, kPickedByVisibleDevices);
      }
      return TrainingGpuPick{std::nullopt, "device " + std::to_string(named.front()), std::nullopt,
                             std::string(kPickedByVisibleDevices), named.front()};
    }
  }
  std::vector<const engine::GpuInfo*> all;
  for (const auto& card : nvidia) all.push_back(&card);
  if (const auto* card = most_memory(all)) return pick_of(*card, kPickedByMemory);
  return std::nullopt;
}

std::optional<TrainingGpuPick> pick_training_gpu(const engine::GpuSelection& selection) {
  std::optional<std::string_view> visible;
  if (const char* value = std::getenv("CUDA_VISIBLE_DEVICES")) visible = value;
  return pick_training_gpu_from(engine::detect_gpus(), selection, visible);
}

void apply_gpu_pin(process::ChildCommand& command, const TrainingGpuPick& pick) {
  command.set_env("CUDA_DEVICE_ORDER", "PCI_BUS_ID");
  command.set_env("CUDA_VISIBLE_DEVICES", pick.uuid ? *pick.uuid : std::to_string(pick.index));
}

}  // namespace velto::training
