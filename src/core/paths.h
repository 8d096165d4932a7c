// The program's data folders.
//
// These functions only compute paths; they create nothing and cache nothing, so
// a change of HOME or XDG_DATA_HOME is seen at the next call. On Linux the
// Windows known folders map to the XDG base directories:
//   roaming and local application data -> $XDG_DATA_HOME (default ~/.local/share)
//   the user's profile                  -> $HOME
// A known folder that cannot be resolved falls back as the table of each
// function says ("." is the current directory).
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace velto::core {

namespace fs = std::filesystem;

inline constexpr const char* kAppFolderName = "velto-ai";
inline constexpr const char* kProductFolderName = "Velto AI";
inline constexpr const char* kAppIdentifier = "com.marrowfield.velto-ai";

// An environment variable's value as a path; nothing when it is unset or empty.
std::optional<fs::path> env_path(const char* name);

// The known folders themselves; nothing when they cannot be resolved.
std::optional<fs::path> roaming_app_data();
std::optional<fs::path> local_app_data();
std::optional<fs::path> profile_folder();

fs::path app_config_dir();        // roaming/velto-ai ("config.json", images, music, videos)
fs::path config_json_path();      // app_config_dir/config.json
fs::path app_data_dir();          // local/velto-ai, else roaming/velto-ai, else ./velto-ai
fs::path app_local_dir();         // local/velto-ai, else ./velto-ai
fs::path home_dir();              // the user's home, else "."
fs::path agent_workspace_dir();   // home/agent-workspace
fs::path log_dir();               // app_data_dir/logs
fs::path images_dir();
fs::path music_dir();
fs::path videos_dir();
// videos_dir/"start-images": where the Mac engines read their staged inputs.
fs::path start_images_dir();
// A folder named in the user's "user-dirs.dirs" ($XDG_CONFIG_HOME, else
// ~/.config): the value of `key` (such as "XDG_DOCUMENTS_DIR") with a leading
// "$HOME" expanded; nothing when the file, the entry or an absolute value is
// missing.
std::optional<fs::path> xdg_user_dir(const char* key);
// The Documents folder: xdg_user_dir("XDG_DOCUMENTS_DIR"), else home/Documents;
// nothing when neither is known.
std::optional<fs::path> documents_dir();
// $APPDATA/"Velto AI" when APPDATA is set, else roaming/"Velto AI".
// Fails with "APPDATA not set" when neither can be resolved.
Result<fs::path> appdata_product_dir();
// The window shell's own application-data folder (roaming + identifier).
std::optional<fs::path> shell_app_data_dir();

}  // namespace velto::core
