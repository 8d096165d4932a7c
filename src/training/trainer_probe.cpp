#include "training/trainer_probe.h"

#include <vector>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/child_env_scrub.h"
#include "process/output_capture.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "training/trainer_child.h"
#include "training/trainer_root.h"

namespace velto::training {

namespace fs = std::filesystem;

const std::string_view kTrainerCheckScript =
    "import importlib.util, torch\n"
    "print('TORCH_OK', torch.__version__)\n"
    "ok = torch.cuda.is_available()\n"
    "print('CUDA', 1 if ok else 0)\n"
    "if ok:\n"
    "    p = torch.cuda.get_device_properties(0)\n"
    "    print('CAP', p.major, p.minor)\n"
    "    print('NAME', torch.cuda.get_device_name(0))\n"
    "    print('ARCHS', ' '.join(torch.cuda.get_arch_list()))\n"
    "    print('VRAM_MIB', p.total_memory // (1024 * 1024))\n"
    "if importlib.util.find_spec('musubi_tuner') is not None:\n"
    "    print('MUSUBI_OK')\n";

namespace {

// "10 minutes", or seconds for a limit that is no whole number of minutes.
std::string duration_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

void trainer_cache_env(process::ChildCommand& command, const fs::path& root, bool enabled) {
  if (!enabled) return;
  const fs::path cache = root / "cache";
  command.set_env("PIP_CACHE_DIR", (cache / "pip").string());
  command.set_env("HF_HOME", (cache / "huggingface").string());
  command.set_env("HF_XET_CACHE", (cache / "huggingface" / "xet").string());
  command.set_env("TORCH_HOME", (cache / "torch").string());
  command.set_env("XDG_CACHE_HOME", cache.string());
}

TrainerProbe probe_trainer_env(const fs::path& root, const fs::path& python, const std::optional<std::string>& vendor,
                               const std::optional<TrainingGpuPick>& pick, std::string_view label,
                               std::chrono::milliseconds limit) {
  process::ChildCommand command(python.string());
  command.arg("-c").arg(std::string(kTrainerCheckScript));
  core::scrub_child_env(command);
  trainer_child_env(command);
  trainer_cache_env(command, root, trainer_root_customized());
  if (pick) apply_gpu_pin(command, *pick);
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;

  auto spawned = process::spawn_child(command);
  if (!spawned) {
    return TrainerProbe{ProbeTorchBroken{"could not run the trainer python (" + std::string(label) +
                                         "): " + core::error_text(spawned.error())},
                        std::nullopt, std::nullopt};
  }
  process::ChildHandle& child = *spawned;
  auto out = process::spawn_output_reader(child.take_stdout());
  auto err = process::spawn_output_reader(child.take_stderr());
  auto waited = child.wait_for(limit);
  if (!waited || !*waited) {
    process::kill_child_tree(child);
    process::wait_flag_until(out.done, err.done, std::chrono::seconds(5));
    std::string detail = waited ? "the environment check did not finish within " + duration_text(limit)
                                : "the environment check could not be waited for: " + core::error_text(waited.error());
    return TrainerProbe{ProbeTorchBroken{std::move(detail)}, std::nullopt, std::nullopt};
  }
  process::wait_flag_until(out.done, err.done, std::chrono::seconds(5));
  std::string out_text, err_text;
  {
    std::lock_guard lock(out.capture->mutex);
    out_text = process::lossy_utf8(out.capture->kept);
  }
  {
    std::lock_guard lock(err.capture->mutex);
    err_text = process::lossy_utf8(err.capture->kept);
  }
  return read_trainer_probe((*waited)->success(), out_text, err_text, vendor);
}

}  // namespace velto::training
