// What the ComfyUI install, update and repair jobs read from outside besides
// AppState: the PyTorch index addresses, the interpreter search, the disk
// list and the waits (pip's retry back-off among them). The defaults are the
// program's; tests pass loopback stand-ins and short waits.
#pragma once

#include <chrono>

#include "comfy/disk_space.h"
#include "comfy/torch_index.h"
#include "comfy/torch_python_choice.h"
#include "comfy/update_gate.h"
#include "python/pip_runner.h"

namespace velto::comfy {

// ComfyUI's official repository; the install clones its default branch.
inline constexpr const char* kComfyCloneUrl = "https://github.com/comfyanonymous/ComfyUI.git";

struct ComfyJobParams {
  TorchIndexSources torch_index;
  TorchPythonSources torch_python;
  PrivatePythonSetupFn private_python;  // empty: the program's own set-up
  DiskLister disks = list_disks;
  std::chrono::milliseconds clone_poll{250};
  GateTiming gate;
  python::PipSleeper pip_sleep = python::sleep_one_second;  // one second of pip's retry back-off
};

}  // namespace velto::comfy
