// The freedesktop.org trash: moving a file or folder to the user's trash so
// it can be restored from the file manager.
//
// A path on the same file system as the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) goes there; a path on another file system goes to that
// file system's own trash: "<top>/.Trash/<uid>" when "<top>/.Trash" is a real
// folder with the sticky bit, else "<top>/.Trash-<uid>" (created 0700). Each
// trashed entry gets its "info/<name>.trashinfo" (original path, deletion
// time); names that are taken get ".2", ".3" … appended. The entry itself is
// renamed, never copied, so trashing is quick and never crosses devices.
// Blocking (file system); thread-safe.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace velto::platform {

// Moves `path` (not following a final link) to the trash. Fails with the OS
// error when the path is missing, no trash folder can be made or the rename
// fails; then nothing was moved and no info file is left.
core::Status move_to_trash(const std::filesystem::path& path);

// The trash folder (holding "files" and "info") that `path` would go to.
core::Result<std::filesystem::path> trash_folder_for(const std::filesystem::path& path);

}  // namespace velto::platform
