#include "training/trainer_root.h"

#include <system_error>

#include "core/paths.h"
#include "core/settings_file.h"
#include "engine/comfy_user_paths.h"

namespace velto::training {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

std::optional<std::string> read_trainer_root_setting() {
  // The settings folder itself unknown reads as no setting.
  if (!core::shell_app_data_dir()) return std::nullopt;
  core::ConfigLoad loaded = core::load_config_object();
  if (loaded.problem) return std::nullopt;
  auto entry = loaded.object.find(kTrainerRootKey);
  if (entry == loaded.object.end() || !entry->is_string()) return std::nullopt;
  return entry->get<std::string>();
}

core::Status write_trainer_root_setting(const std::string& text) {
  return core::set_config_value(std::string(kTrainerRootKey), text);
}

fs::path trainer_root_dir() {
  if (auto setting = read_trainer_root_setting(); setting && !setting->empty()) return fs::path(*setting);
  return core::shell_app_data_dir().value_or(fs::path(".")) / "musubi";
}

bool trainer_root_customized() {
  auto setting = read_trainer_root_setting();
  return setting && !setting->empty();
}

fs::path trainer_python_path(const fs::path& root) { return root / "venv" / "bin" / "python"; }

std::vector<fs::path> trainer_site_packages_dirs(const fs::path& root) {
  std::vector<fs::path> found;
  if (fs::path windows_layout = root / "venv" / "Lib" / "site-packages"; is_folder(windows_layout)) {
    found.push_back(windows_layout);
  }
  std::error_code ec;
  fs::directory_iterator entries(root / "venv" / "lib", ec);
  if (ec) return found;
  for (const auto& entry : entries) {
    if (fs::path packages = entry.path() / "site-packages"; is_folder(packages)) found.push_back(packages);
  }
  return found;
}

bool trainer_venv_has_torch(const fs::path& root) {
  for (const auto& dir : trainer_site_packages_dirs(root)) {
    if (path_exists(dir / "torch" / "version.py")) return true;
  }
  return false;
}

fs::path trainer_source_marker(const fs::path& root) { return root / "musubi-tuner" / ".kh-source"; }

std::optional<fs::path> find_base_file(const fs::path& root, const std::optional<fs::path>& comfy_folder,
                                       const std::vector<std::string>& names, std::string_view folder_type) {
  std::vector<std::string> extra_folders;
  if (comfy_folder) {
    auto user_paths = comfy::read_comfy_user_paths(comfy_folder->string());
    extra_folders = comfy::user_folders_for_type(user_paths.entries, folder_type);
  }
  for (const auto& name : names) {
    if (fs::path candidate = root / "models" / name; path_exists(candidate)) return candidate;
    if (comfy_folder) {
      if (fs::path candidate = *comfy_folder / "models" / folder_type / name; path_exists(candidate)) return candidate;
    }
    for (const auto& folder : extra_folders) {
      if (fs::path candidate = fs::path(folder) / name; path_exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace velto::training
