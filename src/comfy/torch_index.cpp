#include "comfy/torch_index.h"

#include <algorithm>

#include "engine/gpu_detect.h"
#include "python/python_hosts.h"

namespace velto::comfy {
namespace {

const std::vector<std::string> kTorchPackages = {"torch", "torchvision", "torchaudio"};

std::string capability_text(const python::ComputeCapability& cc) {
  return std::to_string(cc.major) + "." + std::to_string(cc.minor);
}

std::string channel(std::string_view index, std::string_view name) {
  return std::string(index) + "/whl/" + std::string(name);
}

// The processor build: PyTorch's CPU channel when it answers, else pip's
// default index.
TorchIndexChoice processor_choice(std::string message, const TorchIndexSources& sources) {
  TorchIndexChoice choice{{}, std::move(message), std::nullopt, kTorchPackages};
  std::string cpu = channel(sources.pytorch_index, "cpu");
  if (python::torch_index_reachable(cpu, sources.probe_limit)) choice.index_address = cpu;
  return choice;
}

const char* kUnsupportedAmd =
    "AMD GPU detected, but {pytorch host} publishes ROCm wheels for Linux only (checked 2026-08-28: every wheel in "
    "the rocm7.2, rocm7.1 and rocm6.4 channels is a Linux wheel). ComfyUI is being installed with the processor "
    "build, which works but is slow. AMD publishes its own Windows ROCm wheels, and Velto AI installs those for the "
    "RDNA 3, 3.5 and 4 cards AMD publishes them for, but not for this card. To drive it anyway you need a ComfyUI "
    "of your own on ZLUDA or DirectML, then point Velto AI at it and set Settings > Hardware > ComfyUI GPU to force "
    "GPU. ZLUDA stands in for the CUDA runtime, it is not a CUDA PyTorch build, so it only helps a ComfyUI that was "
    "set up for it, and DirectML has been frozen on an old PyTorch since 2024.";

std::string unsupported_amd_text() {
  std::string text = kUnsupportedAmd;
  constexpr std::string_view kPlaceholder = "{pytorch host}";
  text.replace(text.find(kPlaceholder), kPlaceholder.size(), python::kPytorchHost);
  return text;
}

}  // namespace

std::optional<python::ComputeCapability> nvidia_compute_capability() {
  auto output = engine::run_gpu_tool("nvidia-smi", {"--query-gpu=compute_cap", "--format=csv,noheader,nounits"});
  if (!output) return std::nullopt;
  return python::read_compute_capability(*output);
}

NvidiaChannels nvidia_channels_for(std::optional<python::ComputeCapability> cc) {
  if (!cc) {
    return {{"cu126"},
            "NVIDIA GPU detected (the compute capability probe stayed silent), installing the CUDA PyTorch that "
            "covers the widest range of cards."};
  }
  std::string text = capability_text(*cc);
  if (cc->major >= 12) {
    return {{"cu130", "cu128"}, "NVIDIA Blackwell GPU detected (compute capability " + text + "), installing CUDA PyTorch."};
  }
  if (cc->major < 7 || (cc->major == 7 && cc->minor < 5)) {
    return {{"cu126"},
            "NVIDIA GPU detected (compute capability " + text +
                ", below Turing), installing the CUDA PyTorch that still carries kernels for it."};
  }
  return {{"cu130", "cu128", "cu126"}, "NVIDIA GPU detected (compute capability " + text + "), installing CUDA PyTorch."};
}

TorchIndexChoice windows_amd_choice(const std::vector<std::string>& amd_names, bool amd_index_answers,
                                    std::string_view amd_index) {
  bool supported = std::any_of(amd_names.begin(), amd_names.end(),
                               [](const std::string& name) { return python::passes_rdna_rule(name); });
  if (!supported) return {{}, unsupported_amd_text(), std::nullopt, kTorchPackages};
  if (!amd_index_answers) {
    return {{}, "AMD's Windows ROCm index did not answer. " + unsupported_amd_text(), std::nullopt, kTorchPackages};
  }
  return {{},
          "AMD GPU detected. Installing AMD's own ROCm build of PyTorch for Windows, from the index ComfyUI Desktop "
          "installs from. Researched, not proven: Velto AI owns no AMD card, so this path has never run on our "
          "hardware. If the index does not answer, the processor build is installed instead and this stays exactly "
          "as slow as it was before.",
          std::string(amd_index) + python::kAmdWindowsChannel,
          {"torch[device-all]", "torchvision", "torchaudio"}};
}

TorchIndexChoice finish_torch_choice(TorchIndexChoice choice) {
  if (choice.index_address) choice.message += " (" + *choice.index_address + ")";
  choice.pip_args = {"-m", "pip", "install", "--progress-bar", "off", "--no-input"};
  choice.pip_args.insert(choice.pip_args.end(), choice.packages.begin(), choice.packages.end());
  if (choice.index_address) {
    choice.pip_args.push_back("--index-url");
    choice.pip_args.push_back(*choice.index_address);
  }
  return choice;
}

TorchIndexChoice choose_torch_index(const TorchIndexSources& sources) {
  engine::GpuVendorSummary cards = sources.vendors();
  if (cards.has_nvidia) {
    NvidiaChannels plan = nvidia_channels_for(nvidia_compute_capability());
    std::string address = channel(sources.pytorch_index, plan.channels.back());
    for (const auto& name : plan.channels) {
      std::string candidate = channel(sources.pytorch_index, name);
      if (python::torch_index_reachable(candidate, sources.probe_limit)) {
        address = candidate;
        break;
      }
    }
    return finish_torch_choice({{}, plan.message, address, kTorchPackages});
  }
  if (cards.has_amd) {
    for (const char* name : {"rocm7.2", "rocm7.1", "rocm6.4"}) {
      std::string candidate = channel(sources.pytorch_index, name);
      if (python::torch_index_reachable(candidate, sources.probe_limit)) {
        return finish_torch_choice(
            {{}, "AMD GPU detected, installing the ROCm build of PyTorch for Linux.", candidate, kTorchPackages});
      }
    }
    return finish_torch_choice(processor_choice(
        "AMD's ROCm channels for Linux did not answer, installing the processor build of PyTorch.", sources));
  }
  return finish_torch_choice(processor_choice("No GPU detected, installing the processor build of PyTorch.", sources));
}

}  // namespace velto::comfy
