// The music engine's folder, its pinned packages and the two readiness tests.
//
// E = music_engine_dir() = <app data>/"acestep":
//   E/venv                          the engine's Python environment
//   E/venv/.kh-acestep-engine       the marker: music_engine_marker_text exactly
//   E/checkpoints                   the weights, in the repository's layout
//   E/checkpoints/.kh-music-pack.json  the pack file (revision and file list)
//   E/.hf-cache                     the download's Hugging Face home
//   E/work                          the engine's working folder
//
//   music_env_ready        <venv>/bin/python exists and the marker reads as
//                          exactly the marker text
//   missing_pack_files     the listed files that are missing, or (except
//                          ".py" files) of another size, in list order
//   music_pack_complete    the pack file reads, names the weights revision,
//                          lists at least one file and none is missing
//   music_engine_installed both of the above for E
//
// The source archive's host is a parameter (tests serve it from loopback);
// the marker names it, so every test of one engine must use the same host.
// Pure functions of the disk; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest_records.h"

namespace velto::media {

inline constexpr std::string_view kMusicEngineVersion = "1.5.0";
inline constexpr std::string_view kMusicSourceCommit = "ca1e85fe9430179831e6bc6be790c332190a3866";
inline constexpr std::string_view kMusicSourceHost = "https://github.com";
inline constexpr std::string_view kMusicWeightsRepo = "ACE-Step/Ace-Step1.5";
inline constexpr std::string_view kMusicWeightsRevision = "19671f406d603126926c1b7e2adc169acbcade22";
inline constexpr std::string_view kMusicModelId = "acestep-v15-turbo";
inline constexpr std::string_view kMusicImportCheck = "acestep.inference, soundfile";
inline constexpr std::string_view kMusicMarkerName = ".kh-acestep-engine";
inline constexpr std::string_view kMusicPackName = ".kh-music-pack.json";
inline constexpr std::string_view kMusicWeightFolders[] = {"acestep-v15-turbo/", "vae/", "Qwen3-Embedding-0.6B/",
                                                           "acestep-5Hz-lm-1.7B/"};

std::filesystem::path music_engine_dir();

// "<host>/ACE-Step/ACE-Step-1.5/archive/<commit>.zip"
std::string music_source_archive(std::string_view host);
const std::vector<std::string>& music_build_tools();
// The 124 pins, then "ace-step @ <archive>".
std::vector<std::string> music_engine_pins(std::string_view host);
// Build tools, then the engine entries, joined by line feeds, no final one.
std::string music_engine_marker_text(std::string_view host);

bool music_env_ready(const std::filesystem::path& venv, std::string_view host);
std::vector<std::string> missing_pack_files(const std::filesystem::path& folder,
                                            const std::vector<core::ManifestFile>& files);
bool music_pack_complete(const std::filesystem::path& checkpoints);
bool music_engine_installed(const std::filesystem::path& engine_dir, std::string_view host);

}  // namespace velto::media
