#include "comfy/accel_plan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "comfy/members.h"
#include "process/child_env_scrub.h"
#include "core/console_line.h"
#include "core/text.h"
#include "engine/gpu_selection.h"
#include "platform/platform_facts.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/python_command.h"
#include "python/run_with_timeout.h"

namespace velto::comfy {
namespace {

std::mutex& limits_mutex() {
  static std::mutex mutex;
  return mutex;
}
ComfyProbeLimits& limits_value() {
  static ComfyProbeLimits limits;
  return limits;
}

using core::say;

// Polls the child every `poll` at most `polls` times; its status, or nothing
// when it could not be asked or still ran (it is then killed and reaped).
std::optional<process::ExitStatus> wait_polled(process::ChildHandle& child, std::chrono::milliseconds poll,
                                               int polls) {
  for (int i = 0; i < polls; ++i) {
    auto status = child.try_wait();
    if (!status) break;
    if (*status) return **status;
    std::this_thread::sleep_for(poll);
  }
  process::kill_pid_tree(child.id());
  (void)child.kill();
  (void)child.wait();
  return std::nullopt;
}

std::optional<bool> cached(core::Guarded<std::unordered_map<std::string, bool>>& cache, const std::string& key) {
  auto held = cache.lock();
  auto found = held->find(key);
  if (found == held->end()) return std::nullopt;
  return found->second;
}

}  // namespace

ComfyProbeLimits comfy_probe_limits() {
  std::lock_guard hold(limits_mutex());
  return limits_value();
}

void set_comfy_probe_limits(ComfyProbeLimits limits) {
  std::lock_guard hold(limits_mutex());
  limits_value() = limits;
}

ComfyGpuMode parse_comfy_gpu_mode(std::string_view text) {
  std::string mode = core::to_lower_ascii(core::trim(text));
  if (mode == "cpu") return ComfyGpuMode::kForceCpu;
  if (mode == "gpu") return ComfyGpuMode::kForceGpu;
  return ComfyGpuMode::kAuto;
}

std::string gpu_mode_text(ComfyGpuMode mode) {
  switch (mode) {
    case ComfyGpuMode::kForceCpu:
      return "cpu";
    case ComfyGpuMode::kForceGpu:
      return "gpu";
    case ComfyGpuMode::kAuto:
      break;
  }
  return "auto";
}

bool nvidia_smi_works() {
  auto run = python::run_with_timeout(core::child_command_str("nvidia-smi"), comfy_probe_limits().nvidia_smi);
  return run && run->exit_code == 0;
}

TorchProbe probe_torch_gpu(comfy::ComfyMembers state, const std::string& interpreter) {
  if (auto hit = cached(state.comfy_gpu_probe_cache, interpreter)) return *hit ? TorchProbe::kGpu : TorchProbe::kNoGpu;
  if (interpreter.empty()) {
    state.comfy_gpu_probe_cache.lock()->insert_or_assign(interpreter, false);
    return TorchProbe::kNoGpu;
  }
  auto command = python::python_command_str(interpreter);
  command.arg("-c").arg(
      "import torch; print('cuda' if torch.cuda.is_available() else 'xpu' if hasattr(torch, 'xpu') and "
      "torch.xpu.is_available() else 'none')");
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kNull;
  auto limits = comfy_probe_limits();
  auto child = process::spawn_child(command);
  std::optional<process::ExitStatus> ended;
  std::string output;
  if (child) {
    std::thread reader([fd = child->take_stdout(), &output]() {
      char buffer[4096];
      for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        output.append(buffer, static_cast<size_t>(got));
      }
    });
    ended = wait_polled(*child, limits.poll, limits.torch_polls);
    reader.join();
  }
  if (!ended) {
    say("[ComfyUI] GPU probe timed out \u2014 treating as no accel for this start (will retry)");
    return TorchProbe::kNoAnswer;
  }
  std::string first;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    std::string_view line = core::trim(std::string_view(output).substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? output.size() : end + 1;
    if (!line.empty()) {
      first = line;
      break;
    }
  }
  bool gpu = first == "cuda" || first == "xpu";
  say(std::string("[ComfyUI] GPU probe: torch reports ") + (gpu ? first : std::string("no GPU")));
  state.comfy_gpu_probe_cache.lock()->insert_or_assign(interpreter, gpu);
  return gpu ? TorchProbe::kGpu : TorchProbe::kNoGpu;
}

AccelDecision decide_comfy_cpu(comfy::ComfyMembers state, const std::string& interpreter, ComfyGpuMode mode) {
  AccelDecision decision;
  decision.nvidia_smi_failed = !nvidia_smi_works();
  if (mode == ComfyGpuMode::kForceGpu) return decision;
  if (mode == ComfyGpuMode::kForceCpu) {
    decision.use_cpu = true;
    return decision;
  }
  if (!decision.nvidia_smi_failed) return decision;
  if (interpreter.empty()) {
    decision.use_cpu = true;
    return decision;
  }
  decision.probe = probe_torch_gpu(state, interpreter);
  decision.use_cpu = decision.probe != TorchProbe::kGpu;
  return decision;
}

std::optional<std::string> comfy_cpu_reason(ComfyGpuMode mode, bool nvidia_smi_failed, TorchProbe probe) {
  if (mode == ComfyGpuMode::kForceCpu) {
    return "ComfyUI GPU is set to Force CPU, so ComfyUI starts with --cpu. Set it back to Auto in Settings > "
           "Hardware to use the card again.";
  }
  if (mode == ComfyGpuMode::kAuto && nvidia_smi_failed && probe == TorchProbe::kNoAnswer) {
    return "The GPU probe in this ComfyUI environment did not answer, so ComfyUI starts with --cpu for this start "
           "and the probe runs again next time.";
  }
  if (mode == ComfyGpuMode::kAuto && nvidia_smi_failed && probe == TorchProbe::kNoGpu) {
    return "The PyTorch in this ComfyUI environment reports no usable GPU, so ComfyUI starts with --cpu. Reinstall "
           "the ComfyUI environment from Settings > ComfyUI to rebuild PyTorch for the card Velto AI detects.";
  }
  return std::nullopt;
}

bool probe_flash_attn(comfy::ComfyMembers state, const std::string& interpreter) {
  if (auto hit = cached(state.flash_attn_cache, interpreter)) return *hit;
  if (interpreter.empty()) {
    state.flash_attn_cache.lock()->insert_or_assign(interpreter, false);
    return false;
  }
  auto command = python::python_command_str(interpreter);
  command.arg("-c").arg("from flash_attn import flash_attn_func");
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kNull;
  auto limits = comfy_probe_limits();
  std::optional<process::ExitStatus> ended;
  if (auto child = process::spawn_child(command)) ended = wait_polled(*child, limits.poll, limits.flash_polls);
  if (!ended) {
    say("[ComfyUI] flash-attn probe timed out \u2014 starting without the flag (will retry next start)");
    return false;
  }
  bool works = ended->success();
  state.flash_attn_cache.lock()->insert_or_assign(interpreter, works);
  return works;
}

std::string forced_gpu_warning(bool has_amd) {
  std::string first =
      "ComfyUI GPU is set to Force GPU, but the PyTorch in this ComfyUI environment reports no usable GPU, neither "
      "CUDA nor Intel XPU. ComfyUI will stop with \"Torch not compiled with CUDA enabled\" instead of rendering.";
  const char* amd_text =
      platform::this_build_facts().windows
          ? "Your card is AMD, and this ComfyUI environment holds processor wheels: pytorch.org publishes no "
            "Windows ROCm wheels, and AMD's own Windows ROCm index either does not cover this card or did not "
            "answer when the environment was built. Use a ComfyUI of your own on ZLUDA or DirectML, or set "
            "ComfyUI GPU back to Auto and render on the processor."
          : "Your card is AMD, and the PyTorch in this ComfyUI environment cannot drive it: it holds processor "
            "wheels because the ROCm channels did not answer when it was built, or its ROCm build does not "
            "support this card. Reinstall the ComfyUI environment from Settings > ComfyUI to fetch the ROCm build "
            "again, or set ComfyUI GPU back to Auto and render on the processor.";
  const char* other_text =
      platform::this_build_facts().windows
          ? "Reinstall the ComfyUI environment from Settings > ComfyUI so PyTorch is rebuilt for the card Velto AI "
            "detects, or set ComfyUI GPU back to Auto. An Intel Arc card needs the XPU build of PyTorch, which "
            "Velto AI does not install: use ComfyUI's Intel portable build, or install PyTorch from "
            "https://download.pytorch.org/whl/xpu into this environment."
          : "Reinstall the ComfyUI environment from Settings > ComfyUI so PyTorch is rebuilt for the card Velto AI "
            "detects, or set ComfyUI GPU back to Auto. An Intel card needs the XPU build of PyTorch, which "
            "Velto AI does not install: install PyTorch from https://download.pytorch.org/whl/xpu into this "
            "environment.";
  std::string second = has_amd ? amd_text : other_text;
  return "[Velto AI] " + first + " " + second;
}

AccelPlan plan_comfy_acceleration(comfy::ComfyMembers state, const std::string& interpreter) {
  AccelPlan plan;
  ComfyGpuMode mode = parse_comfy_gpu_mode(state.comfy_gpu_mode.snapshot());
  AccelDecision decision = decide_comfy_cpu(state, interpreter, mode);
  state.comfy_started_cpu.set(decision.use_cpu);
  if (mode == ComfyGpuMode::kForceGpu) {
    bool has_amd = engine::gpu_vendor_flags().second;
    if (probe_torch_gpu(state, interpreter) == TorchProbe::kNoGpu) plan.gpu_warning = forced_gpu_warning(has_amd);
  }
  plan.use_cpu = decision.use_cpu;
  if (plan.use_cpu) {
    plan.cpu_reason = comfy_cpu_reason(mode, decision.nvidia_smi_failed, decision.probe);
  } else {
    plan.use_flash_attention = probe_flash_attn(state, interpreter);
  }
  return plan;
}

}  // namespace velto::comfy
