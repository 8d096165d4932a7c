// The Python environments of the Mac engines and the operations every engine
// install shares: where the video engine's environment lives, which
// interpreter serves it, which version of a distribution an environment
// holds, and making an environment ready with pip.
//
//   video_venv_dir        <app data>/mlx-video/venv (V).
//   image_venv_dir        <app data>/mlx/venv (I), the MLX image engine's.
//   video_engine_python   bin/python of V, else of I, the first that exists
//                         (links followed); nothing when neither does.
//   venv_package_version  the version of a distribution installed in an
//                         environment: each "lib/python*/site-packages" in
//                         listing order, the first that names one.
//                         (`installed_dist_version` is the same operation.)
//   venv_python_with_pip  bin/python of an environment when it exists and
//                         imports "pip".
//   create_video_venv     "-m venv --clear <folder>" from a base interpreter,
//                         through the installer runner of the slot.
//   ensure_video_venv     V's interpreter when it has pip; I's when V has no
//                         interpreter and I has pip (the video engine then
//                         shares the image engine's environment); otherwise
//                         V made anew from find_python_311_plus.
//   pip_install_and_check nothing when the module already imports; else
//                         "pip install --upgrade <requirements>" and the
//                         import once more.
//   ensure_mlx_video_package  ensure_video_venv, the engine's 82 requirements
//                         with pip (no shortcut), then "import mlx_video".
//
// Every operation that takes a slot logs into it and stops on its cancel flag
// (the runner then fails with "cancelled"). Blocking; run on install threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "process/install_state.h"
#include "python/python_import.h"

namespace velto::python {

// The commit of the video engine's source archive.
inline constexpr std::string_view kMlxVideoCommit = "87db56a51758fefb748a359b90a5283bb8ba4837";

std::filesystem::path video_venv_dir();
std::filesystem::path image_venv_dir();

std::optional<std::string> video_engine_python();
std::optional<std::string> venv_package_version(const std::filesystem::path& venv, std::string_view name);
inline std::optional<std::string> installed_dist_version(const std::filesystem::path& venv, std::string_view name) {
  return venv_package_version(venv, name);
}
// The environment of an interpreter "<venv>/bin/python"; nothing for a path
// with fewer parents.
std::optional<std::filesystem::path> interpreter_venv(const std::filesystem::path& interpreter);
std::optional<std::string> mlx_video_version(std::string_view interpreter);
std::optional<std::string> venv_python_with_pip(const std::filesystem::path& venv);

const std::vector<std::string>& mlx_video_requirements();

// What setting up the video engine's environment reads from outside; empty
// members take the program's own.
struct VideoEngineSetup {
  std::optional<std::string> preferred;  // the interpreter chosen at start-up
  EnsurePrivatePython ensure;            // ensure_private_python
  std::vector<std::string> requirements; // mlx_video_requirements()
};

core::Status create_video_venv(const core::InstallSlot& slot, std::string_view base,
                               const std::filesystem::path& folder);
core::Result<std::string> ensure_video_venv(const core::InstallSlot& slot, const VideoEngineSetup& setup);
core::Status pip_install_and_check(const core::InstallSlot& slot, std::string_view interpreter,
                                   std::string_view module, const std::vector<std::string>& requirements);
core::Status ensure_mlx_video_package(const core::InstallSlot& slot, const VideoEngineSetup& setup);

}  // namespace velto::python
