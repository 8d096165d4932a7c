// The user's choice of graphics cards for the backend's children, and the
// short vendor answers other subsystems derive from detect_gpus.
//
//   gpu_visibility_env  adds the vendor's visibility variables to a child
//                       command being prepared: "amd" HIP_VISIBLE_DEVICES and
//                       ROCR_VISIBLE_DEVICES, "intel" ONEAPI_DEVICE_SELECTOR
//                       (level_zero:N,...), "nvidia" CUDA_DEVICE_ORDER=PCI_BUS_ID
//                       and CUDA_VISIBLE_DEVICES (UUIDs when every index has
//                       one, else the numbers). Vendors compare exactly; an
//                       empty list or another vendor adds nothing. Never
//                       removes a variable, never fails; "nvidia" runs
//                       nvidia-smi (blocking).
//   gpu_vendor_summary  runs detect_gpus each time.
// The stored selection lives in AppState::gpu_selection (memory only).
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/command_args.h"
#include "engine/server_record.h"
#include "process/child_command.h"

namespace velto::engine {

inline auto record_fields(std::type_identity<GpuSelection>) {
  return std::make_tuple(core::field("vendor", &GpuSelection::vendor),
                         core::field("indices", &GpuSelection::indices));
}

void gpu_visibility_env(process::ChildCommand& command, const GpuSelection& selection);

struct GpuVendorSummary {
  bool has_nvidia = false;
  bool has_amd = false;
  std::vector<std::string> amd_names;
};
GpuVendorSummary gpu_vendor_summary();
std::pair<bool, bool> gpu_vendor_flags();  // (has_nvidia, has_amd)

}  // namespace velto::engine
