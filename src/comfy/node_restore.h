// Putting the custom nodes' own packages back into a rebuilt ComfyUI
// environment: the PyTorch and NumPy versions of the new environment are
// pinned in a constraints file, each pack's requirements.txt is installed
// against them, and the environment is checked again.
//
//   freeze_constraints        `pip freeze` lines of the pinned names (direct
//                             address lines left out) in
//                             "kh-node-constraints-{pid}-{ns}.txt" of the
//                             temporary folder; nothing when none was kept
//   restore_node_requirements one pack after another, in name order
//   restore_custom_nodes      the whole restore as a job step: the names of
//                             the packs that could not be restored, or the
//                             end of the job (already reported)
// Pip's lines go to the node-pack install log; the job record gets the step
// lines. Blocking; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "process/install_state.h"
#include "python/pip_runner.h"

namespace velto::comfy {

inline const std::vector<std::string> kRepairPinnedNames = {"torch", "torchvision", "torchaudio", "numpy"};

// The kept lines of one `pip freeze` output.
std::vector<std::string> pinned_freeze_lines(std::string_view freeze_output, const std::vector<std::string>& names);

std::optional<std::filesystem::path> freeze_constraints(const std::string& interpreter,
                                                        const std::vector<std::string>& names);

struct NodeRestoreOutcome {
  std::vector<std::string> restored;
  std::vector<std::pair<std::string, std::string>> failed;  // (node, failure text)
  bool cancelled = false;
};

NodeRestoreOutcome restore_node_requirements(const std::filesystem::path& comfy_folder, const std::string& interpreter,
                                             const std::optional<std::filesystem::path>& constraints,
                                             const core::SharedFlag& cancel,
                                             core::Guarded<core::InstallStatus>& record);

// Nothing when the job ended here (its record already says "cancelled" or
// "error"); else the names of the packs whose requirements failed.
std::optional<std::vector<std::string>> restore_custom_nodes(const std::filesystem::path& comfy_folder,
                                                             const std::string& interpreter,
                                                             const python::PipJob& job);

}  // namespace velto::comfy
