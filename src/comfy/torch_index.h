// choose_torch_index: which PyTorch build to install for this machine's
// graphics cards, and from which wheel index.
//
//   NVIDIA card present  a CUDA channel of PyTorch's index chosen by the
//       highest compute capability nvidia-smi reports (cu130, cu128, cu126;
//       the first that answers, else the last candidate).
//   AMD card only        PyTorch's ROCm channels for Linux (rocm7.2, rocm7.1,
//       rocm6.4; the first that answers), else the processor build.
//   no card              the processor build, from PyTorch's CPU channel when
//       it answers (pip's default index serves CUDA builds on Linux), else
//       from pip's default index.
// The answer carries the whole pip argument list and a message for the
// install log that names the choice. Blocking (nvidia-smi and up to a few
// index probes); never fails; thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gpu_selection.h"
#include "python/python_hosts.h"
#include "python/torch_index_reachable.h"
#include "python/torch_index_rules.h"

namespace velto::comfy {

struct TorchIndexChoice {
  std::vector<std::string> pip_args;
  std::string message;
  std::optional<std::string> index_address;
  std::vector<std::string> packages;
};

// nvidia-smi's highest compute capability, or nothing when it is missing,
// fails or prints no readable line.
std::optional<python::ComputeCapability> nvidia_compute_capability();

// What the choice asks of the machine and the network.
struct TorchIndexSources {
  std::function<engine::GpuVendorSummary()> vendors = engine::gpu_vendor_summary;
  std::string pytorch_index = python::kPytorchIndex;
  std::string amd_index = python::kAmdIndex;
  std::chrono::milliseconds probe_limit = python::kTorchIndexProbeLimit;
};

TorchIndexChoice choose_torch_index(const TorchIndexSources& sources = {});

// The NVIDIA branch's candidate channels and message for a compute capability.
struct NvidiaChannels {
  std::vector<std::string> channels;  // "cu130", ...
  std::string message;
};
NvidiaChannels nvidia_channels_for(std::optional<python::ComputeCapability> capability);

// The AMD branch of the Windows build, kept for its texts: the first card
// name passing the RDNA rule takes AMD's own index when it answers.
TorchIndexChoice windows_amd_choice(const std::vector<std::string>& amd_names, bool amd_index_answers,
                                    std::string_view amd_index);

// Steps that end every choice: " (" + address + ")" after the message, and
// the pip argument list.
TorchIndexChoice finish_torch_choice(TorchIndexChoice choice);

}  // namespace velto::comfy
