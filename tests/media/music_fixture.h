// A music engine folder on disk for tests: an environment with the marker,
// and weights with a pack file listing them, under the TempEnv's data folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/pack_manifest_text.h"
#include "media/music_engine.h"

namespace velto::test {

inline void write_music_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// E/venv with an interpreter (an empty placeholder unless one is there
// already) and the marker for `host`, with `marker_suffix` after it.
inline void put_music_env(std::string_view host, std::string_view marker_suffix = "") {
  const std::filesystem::path venv = media::music_engine_dir() / "venv";
  if (!std::filesystem::exists(venv / "bin" / "python")) write_music_file(venv / "bin" / "python", "");
  write_music_file(venv / media::kMusicMarkerName,
                   media::music_engine_marker_text(host) + std::string(marker_suffix));
}

// E/checkpoints with the given files and a pack file of the weights revision.
inline void put_music_weights(const std::vector<core::ManifestFile>& files = {{"vae/v.safetensors", 3}},
                              std::string_view revision = media::kMusicWeightsRevision) {
  const std::filesystem::path checkpoints = media::music_engine_dir() / "checkpoints";
  for (const auto& file : files) write_music_file(checkpoints / file.path, std::string(file.size, 'w'));
  write_music_file(checkpoints / media::kMusicPackName,
                   core::serialize_model_files_manifest(core::Manifest{std::string(revision), files}));
}

}  // namespace velto::test

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "media/music_track.h"

namespace velto::test {

// A real engine environment for the runner: a venv of Debian's python3 that
// sees the system's numpy and soundfile, with the stand-in acestep package
// copied into it (its "standin.json" and "calls.log" live there).
inline std::filesystem::path put_music_runner_env(std::string_view host) {
  namespace fs = std::filesystem;
  const fs::path venv = media::music_engine_dir() / "venv";
  fs::create_directories(venv.parent_path());
  const std::string make = "/usr/bin/python3 -m venv --system-site-packages --without-pip '" + venv.string() + "'";
  if (std::system(make.c_str()) != 0) throw std::runtime_error("python3 -m venv failed");
  fs::path site;
  for (const auto& entry : fs::directory_iterator(venv / "lib")) site = entry.path() / "site-packages";
  const fs::path package = site / "acestep";
  fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/music/acestep", package, fs::copy_options::recursive);
  put_music_env(host);
  return package;
}

inline void set_acestep(const std::filesystem::path& package, const nlohmann::json& behaviour) {
  write_music_file(package / "standin.json", behaviour.dump());
}

// The calls of generate_music the stand-in recorded, oldest first.
inline std::vector<nlohmann::json> acestep_calls(const std::filesystem::path& package) {
  std::vector<nlohmann::json> calls;
  std::ifstream in(package / "calls.log");
  for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

// Waits until the music run is free again (or 30 s passed); the last record.
inline nlohmann::json wait_music_idle(const media::MediaMembers& members) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  nlohmann::json progress = media::mlx_music_progress(members);
  while (progress["running"] == true && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    progress = media::mlx_music_progress(members);
  }
  return progress;
}

}  // namespace velto::test
