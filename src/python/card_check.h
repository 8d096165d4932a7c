// The last two stages of the ComfyUI environment check:
//
//   the card answer check  a short script in the environment's Python that
//       imports torch, asks whether a card is usable, puts one tensor on it
//       and adds it to itself, printing RUN_* lines; when the card fails, an
//       explanation naming the card's architecture, the architectures the
//       build carries and a known cause
//   ComfyUI's start check  "main.py --quick-test-for-ci" (plus "--cpu" when
//       no card answered) in the ComfyUI folder
//
// Progress goes to the caller's install log; the answer is success or one
// user text ("cancelled" for a cancel). Blocking; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "process/install_state.h"
#include "python/card_output.h"
#include "python/check_runner.h"

namespace velto::python {

struct CheckContext {
  core::SharedGuarded<core::InstallStatus> install_log;
  const std::atomic<bool>& cancel;
  std::chrono::milliseconds time_limit = kCheckTimeLimit;
};

// Both stages: the card answer check, then ComfyUI's start check.
core::Status run_card_and_start_checks(const std::string& python, const std::filesystem::path& comfy_folder,
                                       const CheckContext& context);
// ComfyUI's start check alone.
core::Status run_comfy_start_check(const std::string& python, const std::filesystem::path& comfy_folder,
                                   bool cpu_mode, const CheckContext& context);

}  // namespace velto::python
