// ComfyUI's own folder configuration, read without starting it: the
// "extra_model_paths.yaml" beside main.py, the extra-model-paths files and
// the input and output folders its ".bat" start scripts name, and the
// ComfyUI desktop app's settings (only when APPDATA is set). Problems become
// notes in `problems`; no read fails as a whole. Blocking file work, no
// state kept; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::comfy {

struct ExtraModelPathsEntry {
  std::string folder_type;  // normalised: "loras", "diffusion_models", …
  std::string folder;       // absolute, normalised
  std::string config;       // the file that listed it
  bool is_default = false;
};

struct ComfyUserPaths {
  std::vector<ExtraModelPathsEntry> entries;
  std::vector<std::string> launch_configs;  // script-named files handed to ComfyUI again
  std::vector<std::string> sources;         // every file read, in order
  std::vector<std::string> problems;
  std::optional<std::string> input_directory;
  std::optional<std::string> output_directory;
};

ComfyUserPaths read_comfy_user_paths(std::string_view comfy_folder);
// The configured folder trimmed; the empty record for none or blank.
ComfyUserPaths comfy_model_folders(const std::optional<std::string>& comfy_folder);

// Reads one extra-model-paths file into `paths`; true when read and accepted.
bool read_extra_model_paths_file(ComfyUserPaths& paths, const std::string& file,
                                 const std::optional<std::string>& home);

// "--extra-model-paths-config" per existing launch config, then the input
// and output folders that exist.
std::vector<std::string> comfy_user_path_args(const ComfyUserPaths& paths);
std::filesystem::path comfy_output_dir(const ComfyUserPaths& paths, const std::filesystem::path& comfy_folder);
// Every entry's folder once (same_folder), in order.
std::vector<std::string> dedupe_folders(const std::vector<ExtraModelPathsEntry>& entries);
// The type's folders, default entries moved to the front (a later default first).
std::vector<std::string> user_folders_for_type(const std::vector<ExtraModelPathsEntry>& entries,
                                               std::string_view folder_type);
// The first of user_folders_for_type with the file that lists it ("" when none).
std::optional<std::pair<std::string, std::string>> preferred_user_folder_with_source(
    const std::vector<ExtraModelPathsEntry>& entries, std::string_view folder_type);
// That folder when it or its parent is an existing folder.
std::optional<std::string> preferred_user_folder(const std::vector<ExtraModelPathsEntry>& entries,
                                                 std::string_view folder_type);

}  // namespace velto::comfy
