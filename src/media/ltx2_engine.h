// The LTX-2 MLX engine ("ltx-2-mlx"), which runs the quantized LTX rows
// ("ltx_2q") in an environment of its own beside the video engine's:
// <app data>/mlx-video/venv-ltx2 (V2).
//
//   ltx2_requirements       the 37 pins and the two source lines of
//                           ltx-core-mlx and ltx-pipelines-mlx, one commit.
//   ltx2_requirements_text  those lines joined by "\n", no final line feed:
//                           the marker V2/.kh-ltx2-engine holds exactly this.
//   ltx2_engine_ready       interpreter, kh-bin/ffmpeg and the marker byte
//                           for byte.
//   ensure_ltx2_engine      makes V2 ready: reuses an environment with pip
//                           (else creates it with "--clear"), removes the
//                           marker, runs pip, checks the import, copies the
//                           ffmpeg that imageio-ffmpeg carries into kh-bin and
//                           writes the marker last. The job's slot gives the
//                           log, the progress and the cancel flag.
//
// The source archive's address is a parameter (tests serve it from loopback);
// the readiness tests compare against the marker of the given address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "process/install_state.h"
#include "python/engine_envs.h"

namespace velto::media {

inline constexpr std::string_view kLtx2EngineVersion = "0.16.2";
inline constexpr std::string_view kLtx2Commit = "ade739e1adf19c29468ec081879a92426edc055d";
// The archive folder of the ltx-2-mlx project on its source host.
inline constexpr std::string_view kLtx2Archive = "https://github.com/velto-community/ltx-2-mlx/archive";
inline constexpr std::string_view kLtx2ImportModule = "ltx_pipelines_mlx";
inline constexpr std::string_view kLtx2FfmpegProbe = "import imageio_ffmpeg; print(imageio_ffmpeg.get_ffmpeg_exe())";

std::filesystem::path ltx2_venv_dir();
std::vector<std::string> ltx2_requirements(std::string_view archive = kLtx2Archive);
std::string ltx2_requirements_text(std::string_view archive = kLtx2Archive);

bool ltx2_engine_ready(const std::filesystem::path& folder, std::string_view marker = ltx2_requirements_text());
bool ltx2_engine_installed();
std::optional<std::string> ltx2_engine_python();

// What the engine set-up reads from outside; empty members take the program's own.
struct Ltx2EngineSetup {
  std::optional<std::string> preferred;
  python::EnsurePrivatePython ensure;
  std::string archive{kLtx2Archive};
};

core::Result<std::string> ensure_ltx2_engine(const core::InstallSlot& slot, const Ltx2EngineSetup& setup);

}  // namespace velto::media
