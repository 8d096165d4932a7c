// How a ComfyUI start may use the graphics card: "--cpu" or not, flash
// attention or not, and a warning when a forced GPU cannot work.
//
//   parse_comfy_gpu_mode  trimmed, lower-cased: "cpu", "gpu", else auto
//   decide_comfy_cpu      runs nvidia-smi (limit below; a hang counts as a
//                         failure); forced modes decide alone, auto with a
//                         working nvidia-smi uses the card, otherwise the
//                         interpreter's PyTorch probe decides
//   probe_torch_gpu       asks the interpreter's torch for cuda/xpu; answers
//                         are cached per interpreter, a probe that gave no
//                         answer is killed and not cached
//   comfy_cpu_reason      the sentence that explains a "--cpu" start
//   probe_flash_attn      whether "from flash_attn import flash_attn_func"
//                         works; cached per interpreter in the state's
//                         flash_attn_cache (never emptied)
//   plan_comfy_acceleration  all of it for one start; records whether the
//                         start uses "--cpu" in AppState
// Blocking (child runs); never fail. Console lines go to standard output.
#pragma once

#include "comfy/members.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>


namespace velto::comfy {

enum class ComfyGpuMode { kAuto, kForceCpu, kForceGpu };
enum class TorchProbe { kNoGpu, kGpu, kNoAnswer };

struct AccelDecision {
  bool use_cpu = false;
  bool nvidia_smi_failed = false;
  TorchProbe probe = TorchProbe::kNoAnswer;
};

struct AccelPlan {
  bool use_cpu = false;
  std::optional<std::string> cpu_reason;
  bool use_flash_attention = false;
  std::optional<std::string> gpu_warning;
};

// The time limits of the probes, in one place (tests shorten them).
struct ComfyProbeLimits {
  std::chrono::milliseconds poll{200};
  int torch_polls = 300;
  int flash_polls = 450;
  std::chrono::milliseconds nvidia_smi{5000};
};
ComfyProbeLimits comfy_probe_limits();
void set_comfy_probe_limits(ComfyProbeLimits limits);

ComfyGpuMode parse_comfy_gpu_mode(std::string_view text);
std::string gpu_mode_text(ComfyGpuMode mode);

bool nvidia_smi_works();
AccelDecision decide_comfy_cpu(comfy::ComfyMembers state, const std::string& interpreter, ComfyGpuMode mode);
TorchProbe probe_torch_gpu(comfy::ComfyMembers state, const std::string& interpreter);
std::optional<std::string> comfy_cpu_reason(ComfyGpuMode mode, bool nvidia_smi_failed, TorchProbe probe);
bool probe_flash_attn(comfy::ComfyMembers state, const std::string& interpreter);
AccelPlan plan_comfy_acceleration(comfy::ComfyMembers state, const std::string& interpreter);

// The forced-GPU warning for a PyTorch that reports no card.
std::string forced_gpu_warning(bool has_amd);

}  // namespace velto::comfy
