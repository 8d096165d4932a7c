// The voice loop's pinned lists in its resource folder and what the other
// voice-loop pieces derive from them.
//
//   read_voice_loop_file    a resource file's text, or the reinstall text
//   load_python_manifest    "python.json", read and checked
//   read_model_manifest     "models.json": schema 1, at least one model, safe
//                           paths, valid file entries, no path twice, usable
//                           voices (name of 1-40 of a-z 0-9 _, one file). A
//                           file on the hub may leave out "sha256" and "size":
//                           the hub's listing gives them (hub_model_files.h)
//   voice_name_of           the name after "tts-voice-" of a voice entry
//   resolve_voice           the wanted voice, else "alba", else the first
//   active_voice_models     the shared models plus the one voice
//   current_voice           the recorded voice, resolved; never fails
//   voice_install_check     which parts of an installation are in place
//   pinned_package_versions the key packages' pins in "requirements.txt"
//
// Failures are one user sentence each. Nothing here changes files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "voice/python_manifest.h"

namespace velto::voice {

struct ModelFile {
  std::string path;  // below the voice loop's "models" folder, "/"-separated
  FileSpec file;     // sha256 empty (size 0 when not given): the hub's listing vouches for it
};

struct ModelEntry {
  std::string id;
  std::string role;
  std::string name;
  std::string license;
  std::string revision;
  std::optional<std::string> attribution;
  std::vector<ModelFile> files;
};

struct ModelManifest {
  uint32_t schema = 0;
  std::vector<ModelEntry> models;
};

struct InstalledParts {
  bool python = false;
  bool packages = false;
  bool models = false;
  bool complete = false;
};

inline constexpr std::string_view kDefaultVoice = "alba";

core::Result<std::string> read_voice_loop_file(const std::filesystem::path& folder, std::string_view name);
core::Result<PythonManifest> load_python_manifest(const std::filesystem::path& resource_dir);
core::Result<ModelManifest> read_model_manifest(const std::filesystem::path& resource_dir);

std::optional<std::string> voice_name_of(const ModelEntry& entry);
std::string resolve_voice(const std::vector<ModelEntry>& entries, std::string_view wanted);
std::vector<ModelEntry> active_voice_models(const ModelManifest& manifest, std::string_view voice);
std::string current_voice(const std::filesystem::path& install_dir, const std::filesystem::path& resource_dir);

// The verified-file test of one model file against what install.json records:
// the pinned digest, or for a file the hub's listing vouched for, the size
// verified for its address.
bool model_file_verified(const std::filesystem::path& install_dir,
                         const std::map<std::string, std::string>& verified_models, const ModelFile& file);

InstalledParts voice_install_check(const std::filesystem::path& install_dir,
                                   const std::filesystem::path& resource_dir);

std::map<std::string, std::string> pinned_package_versions(std::string_view requirements);

// "<install folder>/venv/bin/python".
std::filesystem::path voice_venv_python(const std::filesystem::path& install_dir);

}  // namespace velto::voice
