#include "engine/gpu_selection.h"

#include <algorithm>

#include "engine/gpu_detect.h"

namespace velto::engine {
namespace {

std::string joined(const std::vector<uint32_t>& indices, std::string_view prefix) {
  std::string out;
  for (uint32_t index : indices) {
    if (!out.empty()) out += ',';
    out += prefix;
    out += std::to_string(index);
  }
  return out;
}

}  // namespace

void gpu_visibility_env(process::ChildCommand& command, const GpuSelection& selection) {
  if (selection.indices.empty()) return;
  const std::string numbers = joined(selection.indices, "");
  if (selection.vendor == "amd") {
    command.set_env("HIP_VISIBLE_DEVICES", numbers);
    command.set_env("ROCR_VISIBLE_DEVICES", numbers);
  } else if (selection.vendor == "intel") {
    command.set_env("ONEAPI_DEVICE_SELECTOR", joined(selection.indices, "level_zero:"));
  } else if (selection.vendor == "nvidia") {
    const auto cards = query_nvidia_smi();
    std::string uuids;
    bool every_index_found = true;
    for (uint32_t index : selection.indices) {
      auto card = std::find_if(cards.begin(), cards.end(),
                               [&](const GpuInfo& info) { return info.index == index; });
      if (card == cards.end() || !card->uuid) {
        every_index_found = false;
        break;
      }
      if (!uuids.empty()) uuids += ',';
      uuids += *card->uuid;
    }
    command.set_env("CUDA_DEVICE_ORDER", "PCI_BUS_ID");
    command.set_env("CUDA_VISIBLE_DEVICES", every_index_found ? uuids : numbers);
  }
}

GpuVendorSummary gpu_vendor_summary() {
  GpuVendorSummary summary;
  for (const auto& info : detect_gpus()) {
    if (info.vendor == "nvidia") summary.has_nvidia = true;
    if (info.vendor == "amd") summary.amd_names.push_back(info.name);
  }
  summary.has_amd = !summary.amd_names.empty();
  return summary;
}

std::pair<bool, bool> gpu_vendor_flags() {
  auto summary = gpu_vendor_summary();
  return {summary.has_nvidia, summary.has_amd};
}

}  // namespace velto::engine
