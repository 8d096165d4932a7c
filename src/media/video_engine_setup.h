// The set-up of the mlx-video engine's environment: the command bodies of
// video_install_mlx and video_install_mlx_status, and the set-up job.
//
//   video_install_mlx        refuses off the Mac engines before it reads
//                            anything; "installing" while the slot runs;
//                            "complete" (and "mlx-video already installed" in
//                            a fresh slot) when mlx-video is found in the video
//                            or the image engine's environment; otherwise
//                            starts the job on a thread of its own.
//   video_engine_setup_job   ensure_mlx_video_package, then "mlx-video
//                            installed" or the failure (idle after a cancel).
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/platform_facts.h"
#include "process/install_state.h"
#include "python/engine_envs.h"

namespace velto::media {

inline constexpr std::string_view kMlxVideoOnlyText = "MLX video is Apple Silicon only. Use the ComfyUI backend on this OS.";

core::Result<nlohmann::json> video_install_mlx(const platform::PlatformFacts& platform, const core::InstallSlot& slot,
                                               const python::VideoEngineSetup& setup);
nlohmann::ordered_json video_install_mlx_status(const core::InstallSlot& slot);

void video_engine_setup_job(const core::InstallSlot& slot, const python::VideoEngineSetup& setup);

}  // namespace velto::media
