#include "engine/comfy_user_paths.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "core/text.h"
#include "engine/comfy_path_text.h"
#include "engine/comfy_start_scripts.h"
#include "engine/yaml_scalar.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string join(std::string_view folder, std::string_view name) {
  return (fs::path(std::string(folder)) / std::string(name)).string();
}

bool is_folder_type_text(std::string_view type) {
  return !type.empty() && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The section's base folder, or nothing when its base_path is unusable.
std::optional<std::string> section_base(const YAML::Node& section, const std::string& config_folder,
                                        const std::optional<std::string>& home) {
  const YAML::Node base = section["base_path"];
  auto text = base ? yaml_string(base) : std::nullopt;
  if (!text) return config_folder;
  std::string expanded = expand_path_vars(core::trim(*text), home);
  if (has_control_character(expanded)) return std::nullopt;
  return resolve_path(config_folder, expanded);
}

void read_section(ComfyUserPaths& paths, const YAML::Node& section, const std::string& file,
                  const std::string& config_folder, const std::optional<std::string>& home) {
  auto base = section_base(section, config_folder, home);
  if (!base) return;
  const YAML::Node flag = section["is_default"];
  const bool is_default = flag ? yaml_truthy(flag) : false;
  for (const auto& pair : section) {
    auto key = yaml_string(pair.first);
    if (!key || *key == "base_path" || *key == "is_default") continue;
    std::string type = normalize_folder_type(*key);
    if (!is_folder_type_text(type)) continue;
    auto value = yaml_string(pair.second);
    if (!value) continue;
    size_t start = 0;
    while (start <= value->size()) {
      size_t end = value->find('\n', start);
      if (end == std::string::npos) end = value->size();
      std::string_view line = core::trim(std::string_view(*value).substr(start, end - start));
      start = end + 1;
      if (line.empty() || has_control_character(line)) continue;
      std::optional<std::string> folder;
      if (path_root(line)) {
        folder = normalize_abs_path(line);
      } else if (auto resolved = resolve_path(*base, line); resolved && path_within(*resolved, *base)) {
        folder = resolved;
      }
      if (!folder || is_root_path(*folder)) continue;
      paths.entries.push_back({type, *folder, file, is_default});
    }
  }
}

}  // namespace

bool read_extra_model_paths_file(ComfyUserPaths& paths, const std::string& file,
                                 const std::optional<std::string>& home) {
  auto text = read_config_text(file);
  if (text.kind == ConfigText::Kind::kAbsent) return false;
  if (text.kind == ConfigText::Kind::kError) {
    paths.problems.push_back(file + ": " + text.value);
    return false;
  }
  YAML::Node root;
  try {
    root = YAML::Load(text.value);
  } catch (const YAML::Exception& error) {
    paths.problems.push_back(file + ": not readable YAML: " + error.what());
    return false;
  }
  if (root.IsMap()) {
    auto config_folder = normalize_abs_path(fs::path(file).parent_path().string());
    if (!config_folder) {
      paths.problems.push_back(file + ": the config folder is not an absolute path");
      return false;
    }
    for (const auto& pair : root) {
      if (pair.second.IsMap()) read_section(paths, pair.second, file, *config_folder, home);
    }
  }
  paths.sources.push_back(file);
  return true;
}

ComfyUserPaths read_comfy_user_paths(std::string_view comfy_folder) {
  const auto home = environment("HOME");
  const auto app_data = environment("APPDATA");
  const auto local_app_data = environment("LOCALAPPDATA");
  ComfyUserPaths paths;
  if (!path_root(comfy_folder)) return paths;

  const std::string own = join(comfy_folder, "extra_model_paths.yaml");
  read_extra_model_paths_file(paths, own, home);

  auto scripts = read_start_script_flags(comfy_folder);
  for (auto& note : scripts.notes) paths.problems.push_back(std::move(note));
  for (const auto& file : scripts.agreed.config_files) {
    if (same_folder(file, own)) continue;
    if (read_extra_model_paths_file(paths, file, home)) paths.launch_configs.push_back(file);
  }
  paths.input_directory = scripts.agreed.input_directory;
  paths.output_directory = scripts.agreed.output_directory;

  if (app_data) {
    const std::string desktop_folder = join(*app_data, "ComfyUI");
    std::optional<std::string> base_path;
    auto config = read_config_text(join(desktop_folder, "config.json"));
    if (config.kind == ConfigText::Kind::kText) {
      auto parsed = core::parse_json_bounded(config.value);
      if (parsed.is_object() && parsed.contains("basePath") && parsed["basePath"].is_string()) {
        std::string text = parsed["basePath"].get<std::string>();
        if (path_root(text)) base_path = text;
      }
    }
    std::optional<std::string> install;
    if (local_app_data) install = join(join(*local_app_data, "Programs"), "ComfyUI");
    bool belongs = base_path && same_folder(comfy_folder, *base_path);
    if (!belongs && install) {
      auto folder = normalize_abs_path(comfy_folder);
      auto installed = normalize_abs_path(*install);
      belongs = folder && installed && path_within(*folder, *installed);
    }
    if (belongs) {
      read_extra_model_paths_file(paths, join(desktop_folder, "extra_models_config.yaml"), home);
      if (auto base = base_path ? normalize_abs_path(*base_path) : std::nullopt) {
        if (!paths.input_directory) paths.input_directory = join(*base, "input");
        if (!paths.output_directory) paths.output_directory = join(*base, "output");
      }
    }
  }
  return paths;
}

ComfyUserPaths comfy_model_folders(const std::optional<std::string>& comfy_folder) {
  if (!comfy_folder) return {};
  std::string_view trimmed = core::trim(*comfy_folder);
  if (trimmed.empty()) return {};
  return read_comfy_user_paths(trimmed);
}

std::vector<std::string> comfy_user_path_args(const ComfyUserPaths& paths) {
  std::vector<std::string> args;
  std::error_code ec;
  for (const auto& file : paths.launch_configs) {
    if (!fs::is_regular_file(file, ec)) continue;
    args.push_back("--extra-model-paths-config");
    args.push_back(file);
  }
  if (paths.input_directory && fs::is_directory(*paths.input_directory, ec)) {
    args.push_back("--input-directory");
    args.push_back(*paths.input_directory);
  }
  if (paths.output_directory && fs::is_directory(*paths.output_directory, ec)) {
    args.push_back("--output-directory");
    args.push_back(*paths.output_directory);
  }
  return args;
}

fs::path comfy_output_dir(const ComfyUserPaths& paths, const fs::path& comfy_folder) {
  if (paths.output_directory) return fs::path(*paths.output_directory);
  return comfy_folder / "output";
}

std::vector<std::string> dedupe_folders(const std::vector<ExtraModelPathsEntry>& entries) {
  std::vector<std::string> folders;
  for (const auto& entry : entries) {
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::string& taken) { return same_folder(taken, entry.folder); })) {
      folders.push_back(entry.folder);
    }
  }
  return folders;
}

std::vector<std::string> user_folders_for_type(const std::vector<ExtraModelPathsEntry>& entries,
                                               std::string_view folder_type) {
  const std::string type = normalize_folder_type(folder_type);
  std::vector<std::string> folders;
  for (const auto& entry : entries) {
    if (entry.folder_type != type) continue;
    auto existing = std::find_if(folders.begin(), folders.end(),
                                 [&](const std::string& taken) { return same_folder(taken, entry.folder); });
    if (!entry.is_default) {
      if (existing == folders.end()) folders.push_back(entry.folder);
      continue;
    }
    std::string folder = entry.folder;
    if (existing != folders.end()) {
      folder = *existing;
      folders.erase(existing);
    }
    folders.insert(folders.begin(), std::move(folder));
  }
  return folders;
}

std::optional<std::pair<std::string, std::string>> preferred_user_folder_with_source(
    const std::vector<ExtraModelPathsEntry>& entries, std::string_view folder_type) {
  auto folders = user_folders_for_type(entries, folder_type);
  if (folders.empty()) return std::nullopt;
  const std::string type = normalize_folder_type(folder_type);
  std::string source;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->folder_type == type && same_folder(it->folder, folders.front())) {
      source = it->config;
      break;
    }
  }
  return std::pair{folders.front(), source};
}

std::optional<std::string> preferred_user_folder(const std::vector<ExtraModelPathsEntry>& entries,
                                                 std::string_view folder_type) {
  auto found = preferred_user_folder_with_source(entries, folder_type);
  if (!found) return std::nullopt;
  std::error_code ec;
  fs::path folder(found->first);
  if (fs::is_directory(folder, ec) || fs::is_directory(folder.parent_path(), ec)) return found->first;
  return std::nullopt;
}

}  // namespace velto::comfy
