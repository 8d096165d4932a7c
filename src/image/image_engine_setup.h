// The MLX image engine's one-time set-up, on a thread of its own behind the
// image engine's install slot.
//
//   begin_image_engine_setup  refuses while a model download runs; otherwise
//                    starts one set-up thread unless one already runs, and
//                    answers {"ok": true, "status": "installing"} either way.
//   install_image_engine  the thread's work: a base Python of 3.11 or newer
//                    (else the program's own Python), the engine's venv
//                    (rebuilt when it does not start), the pinned packages
//                    through "requirements.next.txt" (renamed to
//                    "requirements.txt" only once pip succeeded), server.py,
//                    and the starter model pre-pulled into the engine cache
//                    under the supervised download. Ends the slot "complete"
//                    with "MLX-Stable-Diffusion ready", or through
//                    finish_install ("idle" and "Cancelled." after a cancel).
//   python_version_text_qualifies  the "--version" rule: standard output, or
//                    standard error when that is empty, trimmed, without a
//                    leading "Python "; at least two "."-parts whose first two
//                    read as unsigned numbers ("+" allowed); 3.11 or newer.
//   base_python_candidates  the private Python when installed, then this
//                    machine's interpreters (the one chosen at start-up and
//                    the others found on it, "/usr/bin/" entries last).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/hf_download.h"
#include "image/hf_token.h"
#include "image/image_members.h"
#include "process/install_state.h"
#include "python/python_import.h"

namespace velto::image {

inline constexpr std::string_view kModelDownloadRunningText =
    "A model download is running. Wait for it to finish or stop it, then set up the engine.";
inline constexpr std::string_view kImageEngineReadyLine = "MLX-Stable-Diffusion ready";

// The starter model: the first entry of the Mac image catalogue.
struct StarterModel {
  std::string_view repo;
  double size_gb = 0;
  std::vector<std::string_view> allow_patterns;
};
const StarterModel& starter_image_model();

// What the set-up reads from outside; empty members take the real ones.
struct ImageEngineSetup {
  std::function<std::vector<std::string>()> candidates;  // base_python_candidates
  python::EnsurePrivatePython ensure;                     // python::ensure_private_python
  HfDownloadSupervision download;
};

bool python_version_text_qualifies(std::string_view stdout_text, std::string_view stderr_text);
std::vector<std::string> base_python_candidates();

// snapshot_download("<repo>", allow_patterns=["<pattern>",...]) as one line.
std::string starter_prepull_script(const StarterModel& model);

void install_image_engine(const core::InstallSlot& slot, const HfTokenSlot& token, const ImageEngineSetup& setup);

core::Result<nlohmann::json> begin_image_engine_setup(const ImageMembers& members, ImageEngineSetup setup = {});

}  // namespace velto::image
