// A video model store on disk for tests: writes the files that the store's
// tests look at, under the TempEnv's local data folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "media/ltx2_engine.h"
#include "media/video_catalog.h"
#include "media/video_store.h"
#include "support/temp_env.h"

namespace velto::test {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline const media::VideoModel& video_row(std::string_view id) {
  const media::VideoModel* row = media::find_video_model(id);
  if (row == nullptr) throw std::runtime_error("no catalogue row " + std::string(id));
  return *row;
}

// Weights of a row without a convert step (or the converted weights of one
// with it), with no markers.
inline void put_weights(std::string_view id) {
  write_bytes(media::video_weights_dir(video_row(id)) / "weights.safetensors");
}

inline void put_encoder(std::string_view repo) {
  const std::filesystem::path folder = media::text_encoder_dir(repo);
  write_bytes(folder / "config.json", "{}");
  write_bytes(folder / "model.safetensors");
}

inline void put_used_by(std::string_view repo, std::string_view id) {
  write_bytes(media::used_by_marker(media::text_encoder_dir(repo), id), "");
}

// The LTX-2 MLX engine as its readiness test sees it.
inline void put_ltx2_engine(std::string_view marker = media::ltx2_requirements_text()) {
  const std::filesystem::path venv = media::ltx2_venv_dir();
  write_bytes(venv / "bin" / "python");
  write_bytes(venv / "kh-bin" / "ffmpeg");
  write_bytes(venv / ".kh-ltx2-engine", marker);
}

}  // namespace velto::test
