// The video model store on disk (M = <app local>/mlx-video) and the tests
// that decide what is installed. Every test reads the file system, never
// fails, and counts what cannot be read as absent.
//
//   video_model_dir        M/<id>
//   source_checkpoint_dir  M/<id>/src, the checkpoint of a convert row
//   converted_marker       M/<id>/.kh-converted: the convert finished
//   installing_marker      M/<id>/.kh-installing: a download started, not done
//   text_encoder_dir       M/_encoders/<repo with "/" as "--">, shared
//   used_by_marker         <encoder>/.kh-used-by-<id>, for rows with a base model
//   ic_lora_dir/_file      the Motion Control adapter
//   video_hf_cache_dir     M/.hf-cache, the hub home of every video download
//   video_download_dir     M/<id>/src for a convert row, else M/<id>
//   video_weights_dir      of the base row B: M/<B>/mlx when B converts, else M/<B>
//
//   weights_ready          weights present and not mid-install; a convert row
//                          is ready with ".kh-converted", or without it when
//                          neither ".kh-installing" nor "src" is left.
//   model_files_ready      the base row's weights, the row's encoder, and for
//                          a row with a base model its used-by marker.
//   video_model_installed  model_files_ready, and for "ltx_2q" the LTX-2 engine.
//   text_encoder_gb        0 when there is no encoder or it is installed;
//                          else 6.7 for the abliterated one, 8.1 for others.
//   install_plan           the encoder folder still to fetch, and the bytes
//                          the whole download should come to.
//   video_models_listing   the reply of video_list_models.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "media/video_catalog.h"

namespace velto::media {

std::filesystem::path video_store_dir();
std::filesystem::path video_model_dir(std::string_view id);
std::filesystem::path source_checkpoint_dir(std::string_view id);
std::filesystem::path converted_marker(std::string_view id);
std::filesystem::path installing_marker(std::string_view id);
std::filesystem::path text_encoder_dir(std::string_view repo);
std::filesystem::path used_by_marker(const std::filesystem::path& encoder_dir, std::string_view id);
std::filesystem::path ic_lora_dir();
std::filesystem::path ic_lora_file();
std::filesystem::path video_hf_cache_dir();
std::filesystem::path video_download_dir(const VideoModel& row);
std::filesystem::path video_weights_dir(const VideoModel& row);

bool dir_has_entries(const std::filesystem::path& folder);
bool text_encoder_installed(const std::filesystem::path& folder);
bool weights_ready(const VideoModel& base);
bool model_files_ready(const VideoModel& row);
bool video_model_installed(const VideoModel& row);
bool talking_part_ready(const VideoModel& row);
bool ic_lora_installed();

float text_encoder_gb(const VideoModel& row);

struct InstallPlan {
  std::optional<std::filesystem::path> encoder_dir;
  uint64_t expected_bytes = 0;
};
InstallPlan install_plan(const VideoModel& row);

nlohmann::json video_models_listing();

}  // namespace velto::media
