// The voice loop's install folder and the record of what it has verified.
//
//   voice_install_dir   the runtime folder's voice entry, else
//       app_data_dir/"voice"; finding it creates nothing.
//   VoiceInstallState   the content of "install.json": four fields, each
//       optional in the file (empty when absent); unknown keys are ignored.
//   load_voice_install_state  never fails: a missing, unreadable or broken
//       file reads as the empty state.
//   save_voice_install_state  writes through "install.json.tmp" and a rename,
//       so a reader sees the old or the new file, never half of one.
//   remove_voice_path   removes a file or a folder; a second pass after
//       400 ms restores the owner's write and search permission below it.
//   last_output_lines   the last n non-blank lines, trailing space removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::voice {

struct VoiceInstallState {
  std::string python_version;
  std::string requirements_sha256;
  std::map<std::string, std::string> verified_models;  // manifest path -> sha256
  std::string voice;
  bool operator==(const VoiceInstallState&) const = default;
};

// One model file of a voice manifest, as far as the checks here need it.
struct VoiceModelFile {
  std::string path;  // relative, "/"-separated
  std::string sha256;
  uint64_t size = 0;
};

std::filesystem::path voice_install_dir();

VoiceInstallState load_voice_install_state(const std::filesystem::path& install_dir);
// The file's exact bytes: 2-space indent, keys in order, no final line feed.
std::string serialize_voice_install_state(const VoiceInstallState& state);
core::Status save_voice_install_state(const VoiceInstallState& state,
                                      const std::filesystem::path& install_dir);

std::filesystem::path voice_model_path(const std::filesystem::path& install_dir,
                                       std::string_view manifest_path);
bool file_has_size(const std::filesystem::path& path, uint64_t size);
bool voice_model_file_verified(const std::filesystem::path& install_dir,
                               const std::map<std::string, std::string>& verified_models,
                               const VoiceModelFile& file);

// The removal step itself; tests inject one that fails.
using RemoveEntry = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_entry(const std::filesystem::path& path);
core::Status remove_voice_path(const std::filesystem::path& path,
                               const RemoveEntry& remove = remove_entry,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(400));

std::string last_output_lines(std::string_view text, size_t n);

}  // namespace velto::voice
