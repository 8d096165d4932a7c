// open_model_folder: shows the folder of an installed model in the file
// manager. The path comes from the page, so only a folder that lies, by its
// real path (links resolved), inside one of the model folders this program
// knows is opened: the built-in engine's models folder and the user's Model
// Storage folder, ComfyUI's model folders (its models folder, the folders its
// extra-model-paths files and a running ComfyUI name, the download folder for
// a ComfyUI on another machine), LM Studio's models folder and the read-aloud
// voices. Anything else is refused with one sentence. Blocking (file system,
// and ComfyUI's folder list with its 1 s limit).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "core/result.h"

namespace velto::app {

class AppState;

using FolderOpener = std::function<core::Status(const std::filesystem::path&)>;

// The model folders the program knows now; folders that do not exist are left out.
std::vector<std::filesystem::path> model_folder_roots(AppState& state);

// The real path of `path` when it is a folder inside (or equal to) one of
// `roots` by real path; else the sentence that refuses it.
core::Result<std::filesystem::path> checked_model_folder(std::string_view path,
                                                         const std::vector<std::filesystem::path>& roots);

// Checks the folder and hands its real path to `opener`.
core::Status open_model_folder(std::string_view path, const std::vector<std::filesystem::path>& roots,
                               const FolderOpener& opener);

void register_model_folder_open(core::CommandTable& table, AppState& state);

}  // namespace velto::app
