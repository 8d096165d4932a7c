/*
 * Builds the program's data paths from environment variables. XDG_DATA_HOME, or HOME when that is
 * unusable, gives the base, and the config, data, log and media folders are joined on top of it.
 * Functions that return an optional pass on a missing base, while those that return a plain path
 * fall back to the current directory. The lookup of named user folders also reads a file.
 */
#include "core/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace velto::core {
namespace {

// An environment variable that holds an absolute path, or nothing.
std::optional<fs::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return path;
}

}  // namespace

// Unlike absolute_env_path, this accepts a relative value, whose meaning then depends on the
// current directory.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> profile_folder() { return absolute_env_path("HOME"); }

std::optional<fs::path> roaming_app_data() {
  // An empty or relative XDG_DATA_HOME is treated as unset, so HOME gets its turn.
  if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return xdg;
  if (auto home = profile_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

// Windows keeps roaming and local data apart; XDG has one data home for both.
std::optional<fs::path> local_app_data() { return roaming_app_data(); }

fs::path app_config_dir() {
  if (auto roaming = roaming_app_data()) return *roaming / kAppFolderName;
  return fs::path(".") / kAppFolderName;
}

fs::path config_json_path() { return app_config_dir() / "config.json"; }

fs::path app_data_dir() {
  // Local and roaming data share one base here, so config and data land in the same folder, and
  // when this misses, app_config_dir() misses too and gives ./velto-ai.
  if (auto local = local_app_data()) return *local / kAppFolderName;
  return app_config_dir();
}

fs::path app_local_dir() {
  if (auto local = local_app_data()) return *local / kAppFolderName;
  return fs::path(".") / kAppFolderName;
}

std::optional<fs::path> xdg_user_dir(const char* key) {
  std::optional<fs::path> config = absolute_env_path("XDG_CONFIG_HOME");
  if (!config) {
    auto home = profile_folder();
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  // A file that cannot be opened yields no lines, so the result is simply empty.
  std::ifstream in(*config / "user-dirs.dirs");
  // The "=" belongs to the prefix so that a key which merely begins another does not match it.
  const std::string prefix = std::string(key) + "=";
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    // Trailing blanks must go first, or the closing quote would not be the last character in the
    // test below.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
      value.pop_back();
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) {
      auto home = profile_folder();
      if (!home) continue;
      // 5 is the length of "$HOME": with HOME=/home/user, "$HOME/Documents" becomes
      // /home/user/Documents.
      value = home->string() + value.substr(5);
    }
    // A relative or empty value is skipped and does not clear an earlier usable entry.
    if (value.empty() || value.front() != '/') continue;
    found = fs::path(value);  // the last entry wins, as in the shell
  }
  return found;
}

std::optional<fs::path> documents_dir() {
  if (auto named = xdg_user_dir("XDG_DOCUMENTS_DIR")) return named;
  if (auto home = profile_folder()) return *home / "Documents";
  return std::nullopt;
}

fs::path home_dir() {
  if (auto home = profile_folder()) return *home;
  return fs::path(".");
}

fs::path agent_workspace_dir() { return home_dir() / "agent-workspace"; }
fs::path log_dir() { return app_data_dir() / "logs"; }
fs::path images_dir() { return app_config_dir() / "images"; }
fs::path music_dir() { return app_config_dir() / "music"; }
fs::path videos_dir() { return app_config_dir() / "videos"; }
fs::path start_images_dir() { return videos_dir() / "start-images"; }

Result<fs::path> appdata_product_dir() {
  // APPDATA is taken as it stands, even when relative, unlike the XDG variables.
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') {
    return fs::path(appdata) / kProductFolderName;
  }
  if (auto roaming = roaming_app_data()) return *roaming / kProductFolderName;
  return fail(ErrorKind::kNotFound, "APPDATA not set");
}

std::optional<fs::path> shell_app_data_dir() {
  if (auto roaming = roaming_app_data()) return *roaming / kAppIdentifier;
  return std::nullopt;
}

}  // namespace velto::core
