// The custom model storage folder (config.json "custom_model_dir") and the
// extra model paths file "kh_extra_model_paths.yaml" in the Velto AI folder
// that hands its model subfolders to ComfyUI.
//
//   custom_model_dir         absent (no usable setting), blank (switched off)
//                            or the trimmed folder; never fails, never writes.
//   custom_model_subfolders  per kind, in the fixed order of the 13 kinds: the
//                            direct subfolder, else models/<kind>.
//   write_extra_model_paths  writes the file (at least one subfolder line) or
//                            removes it; reports {file, folders, status,
//                            written} with status "off", "unusable", "denied",
//                            "unreachable" or "ok".
//   sync_custom_model_paths  stores the setting through the one config.json
//                            writer, then rewrites the file. A config.json
//                            that cannot be read, or holds valid JSON that is
//                            neither an object nor null, is left alone and
//                            the command fails; a broken one is kept as
//                            "config.json.bak" and replaced; a failed save
//                            fails the command.
//   sync_extra_model_paths   the rewrite before a ComfyUI start: failures go
//                            to stderr; answers the file when it exists after.
// Blocking; no state of its own besides the two files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::engine {

struct CustomModelDir {
  enum class State { kAbsent, kBlank, kFolder } state = State::kAbsent;
  std::string folder;
};
CustomModelDir custom_model_dir();

std::vector<std::pair<std::string, std::filesystem::path>> custom_model_subfolders(
    const std::filesystem::path& folder);

core::Result<std::filesystem::path> extra_model_paths_file();

core::Result<nlohmann::ordered_json> write_extra_model_paths(const std::filesystem::path& file,
                                                             const std::optional<std::string>& folder);

core::Result<nlohmann::ordered_json> sync_custom_model_paths(const std::optional<std::string>& dir);

std::optional<std::filesystem::path> sync_extra_model_paths();

}  // namespace velto::engine
