/*
 * Settles which folders hold model files and whether they can be listed. The models folder is
 * built on the data folder, so when that cannot be resolved the call fails before creating
 * anything. Nothing is cached here.
 */
#include "engine/model_folders.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

// Used only to compare folders, not to open them: "/data/m//" and "/data/m" share the key
// "/data/m".
std::string folder_key(std::string_view text) {
  std::string key(text);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

core::Result<fs::path> velto_data_folder() {
  auto folder = core::appdata_product_dir();
  if (!folder) return core::fail(core::ErrorKind::kIo, "Cannot resolve app data directory");
  return *folder;
}

core::Result<std::string> engine_models_dir() {
  fs::path models = TRY(velto_data_folder()) / "models";
  std::error_code ec;
  // A folder that already exists is no error, so this can run on each call.
  fs::create_directories(models, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "Create Velto Engine models folder: " + core::error_text(core::os_error(ec)));
  }
  return models.string();
}

std::vector<std::string> model_search_dirs(const std::string& models_dir,
                                           const std::vector<std::string>& extra_dirs) {
  // The models folder must stay at index 0, because list_bundled_models picks the scan depth by
  // index.
  std::vector<std::string> out{models_dir};
  std::set<std::string> keys{folder_key(models_dir)};
  for (const auto& extra : extra_dirs) {
    std::string trimmed(core::trim(extra));
    if (trimmed.empty()) continue;
    // The first spelling wins; a later one with the same key is dropped.
    if (!keys.insert(folder_key(trimmed)).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

FolderAccess probe_folder_access(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return (errno == EACCES || errno == EPERM) ? FolderAccess::kDenied : FolderAccess::kOtherError;
  }
  ::closedir(dir);
  return FolderAccess::kListable;
}

bool is_absolute_path_text(std::string_view text) { return text.starts_with('/'); }

}  // namespace velto::engine
