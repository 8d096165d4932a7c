// The install thread of an mflux model: the engine's environment with its
// eleven pins (skipped while its marker is current), then the model's pack at
// its pinned revision (the files its family keeps, checked by size and
// recorded in ".kh-pack.json"), the pack's extra LoRA when it has one, and
// this model's user marker in the pack folder. Markers are written last, so
// an interrupted install never looks complete; a second run fetches only what
// is missing.
//
// The outcome is the slot's final state: "complete" with "<id> installed", or
// the slot's failure step ("idle" and "Cancelled." after a cancel, else
// "error" with the text). Blocks its thread; the caller has begun the slot.
// The engine's environment is mflux_venv_dir().
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "image/hf_download.h"
#include "image/hub_client.h"
#include "image/mflux_packs.h"
#include "process/install_state.h"
#include "python/python_import.h"

namespace velto::image {

inline constexpr std::string_view LORA_DOWNLOAD_SCRIPT =
    "import sys\n"
    "from huggingface_hub import hf_hub_download\n"
    "hf_hub_download(repo_id=sys.argv[1], filename=sys.argv[2], revision=sys.argv[3], local_dir=sys.argv[4])";

struct MfluxInstallJob {
  std::filesystem::path engine_dir;          // mlx_engine_dir(kImage) in the program
  std::optional<std::string> preferred_python;
  std::string model_id;
  std::string repo_id;
  MfluxPackSpec spec;
  core::InstallSlot slot;
  HubAccess hub;                              // its token slot is the one the children get too
  HfDownloadSupervision supervision;
  python::EnsurePrivatePython ensure_python;  // empty: the program's own private Python
};

void mflux_install_thread(const MfluxInstallJob& job);

}  // namespace velto::image
