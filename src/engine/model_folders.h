// The folders model files live in: the "Velto AI" data folder, the engine's
// models folder inside it, the list of folders the model list searches, and
// the one way folders are probed for access.
//
//   velto_data_folder   $APPDATA/Velto AI, else $XDG_DATA_HOME/Velto AI;
//                       "Cannot resolve app data directory" when neither
//                       can be formed. Creates nothing.
//   engine_models_dir   <Velto AI>/models, created with its parents;
//                       "Create Velto Engine models folder: " + error.
//   model_search_dirs   the models folder first, then each extra folder
//                       trimmed, blanks and duplicates dropped (key: "\" as
//                       "/", trailing "/" removed; letter case kept, as the
//                       file system is case-sensitive).
//   probe_folder_access opens a listing once: listable, denied, or another
//                       error.
// All blocking, stateless and thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::engine {

core::Result<std::filesystem::path> velto_data_folder();
core::Result<std::string> engine_models_dir();

std::vector<std::string> model_search_dirs(const std::string& models_dir,
                                           const std::vector<std::string>& extra_dirs);

enum class FolderAccess { kListable, kDenied, kOtherError };
FolderAccess probe_folder_access(const std::filesystem::path& folder);

// True for a path text that begins with "/".
bool is_absolute_path_text(std::string_view text);

}  // namespace velto::engine
