// Installs of what the Mac video engines run: a catalogue model (weights, a
// Wan base's encoder and VAE, a shared Gemma encoder, a one-time convert
// into MLX weights), the Motion Control adapter and a model's Talking
// Character part. One job at a time runs in the video model install slot;
// each job first brings its engine's environment into shape.
//
//   video_install_model         the command body (refuses off the Mac engines
//                               before it reads its arguments).
//   video_cancel_model_install  cancels the model job and the engine set-up.
//   hf_snapshot_download        the hub's snapshot download as a child of the
//                               engine's interpreter, with every value written
//                               as a Python literal, under the download
//                               supervisor; partial files cleared before and
//                               after.
//   verify_model_files          names the ".safetensors" files of a list that
//                               are missing.
//   convert_video_model         the mlx-video convert step into <weights>/mlx.
//   finish_video_model_install  the converted marker, then the installing
//                               marker and the checkpoint removed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "media/ltx2_engine.h"
#include "media/video_catalog.h"
#include "platform/platform_facts.h"
#include "process/install_state.h"
#include "python/engine_envs.h"
#include "python/hf_download.h"

namespace velto::media {

// What a model job reads from outside. Empty members take the program's own.
struct VideoInstallContext {
  core::InstallSlot slot;         // video_model_install_slot
  core::InstallSlot engine_slot;  // video_engine_install_slot, cancelled with it
  std::optional<std::string> preferred;
  python::HfTokenSlot hf_token;
  python::EnsurePrivatePython ensure;
  std::vector<std::string> mlx_video_requirements;  // mlx_video_requirements() when empty
  std::string ltx2_archive{kLtx2Archive};
  python::HfDownloadSupervision supervision;
  // Starts a job body; a detached thread when empty.
  std::function<void(std::function<void()>)> start;

  python::VideoEngineSetup video_setup() const;
  Ltx2EngineSetup ltx2_setup() const;
};

core::Result<nlohmann::json> video_install_model(const platform::PlatformFacts& platform,
                                                 const VideoInstallContext& context, const nlohmann::json& args);
nlohmann::ordered_json video_install_model_status(const core::InstallSlot& slot);
nlohmann::json video_cancel_model_install(const core::InstallSlot& model_slot, const core::InstallSlot& engine_slot);

// The allow-pattern text of a file list: "None" for an empty list, else a
// Python list of literals.
std::string hf_allow_patterns(const std::vector<std::string>& files);
std::string hf_snapshot_script(std::string_view repo, const std::filesystem::path& destination,
                               const std::vector<std::string>& files);
core::Status hf_snapshot_download(const VideoInstallContext& context, std::string_view interpreter,
                                  std::string_view repo, const std::vector<std::string>& files,
                                  const std::filesystem::path& destination);
core::Status verify_model_files(const std::filesystem::path& folder, std::span<const std::string_view> files);
core::Status convert_video_model(const core::InstallSlot& slot, std::string_view interpreter, const VideoModel& base,
                                 const std::filesystem::path& checkpoint);
core::Status finish_video_model_install(const core::InstallSlot& slot, const VideoModel& base);

void video_model_install_thread(const VideoInstallContext& context, const VideoModel& row);
void motion_control_install_thread(const VideoInstallContext& context, const std::string& interpreter,
                                   const std::filesystem::path& folder);
void talking_part_install_thread(const VideoInstallContext& context, const VideoModel& row,
                                 const std::filesystem::path& weights);

}  // namespace velto::media
