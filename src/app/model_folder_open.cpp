/*
 * Decides whether a folder asked for by the page may be opened, and opens it. model_folder_roots
 * gathers the permitted roots, checked_model_folder compares the requested folder with them, and
 * open_model_folder calls the opener only after that check has passed. Roots that cannot be used
 * are dropped quietly, while a refused request comes back as a sentence for the user.
 */
#include "app/model_folder_open.h"

#include <algorithm>
#include <system_error>

#include "app/app_state.h"
#include "app/file_manager.h"
#include "core/command_handler.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/runtime_root.h"
#include "core/task_guard.h"
#include "engine/comfy_user_paths.h"
#include "engine/custom_model_paths.h"
#include "engine/model_folders.h"
#include "engine/model_targets.h"
#include "voice/piper.h"

namespace velto::app {
namespace fs = std::filesystem;
namespace {

// Since roots are stored by real path, two links to the same folder give one entry. Relative paths
// are dropped because they would depend on the current folder.
void add_root(std::vector<fs::path>& roots, const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return;
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(real, ec)) return;
  if (std::find(roots.begin(), roots.end(), real) == roots.end()) roots.push_back(std::move(real));
}

std::string shown(std::string_view path) { return std::string(path); }

}  // namespace

std::vector<fs::path> model_folder_roots(AppState& state) {
  std::vector<fs::path> roots;
  if (auto engine_dir = engine::engine_models_dir()) add_root(roots, fs::path(*engine_dir));
  if (auto custom = engine::custom_model_dir(); custom.state == engine::CustomModelDir::State::kFolder) {
    add_root(roots, fs::path(custom.folder));
  }
  // The extra folders and the running ComfyUI's folder map are read only when a ComfyUI path is
  // set; the download folder below does not depend on it.
  if (auto comfy = state.comfyui_path->snapshot()) {
    add_root(roots, fs::path(*comfy) / "models");
    for (const auto& folder : comfy::dedupe_folders(comfy::comfy_model_folders(comfy).entries)) add_root(roots, folder);
    if (auto map = files::comfy_folder_map(state)) {
      for (const auto& [type, folders] : *map) {
        for (const auto& folder : folders) add_root(roots, folder);
      }
    }
  }
  if (auto remote = files::comfy_models_dir(state)) add_root(roots, remote->second);
  if (auto home = core::profile_folder()) {
    add_root(roots, *home / ".lmstudio" / "models");
    add_root(roots, *home / ".cache" / "lm-studio" / "models");
  }
  if (auto voices = voice::piper_voices_dir()) add_root(roots, *voices);
  return roots;
}

core::Result<fs::path> checked_model_folder(std::string_view path, const std::vector<fs::path>& roots) {
  const fs::path given{std::string(path)};
  // Must come before canonical, which would resolve a relative path against the current folder and
  // could so turn "models" into an accepted one.
  if (path.empty() || !given.is_absolute()) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Velto AI opens only the folders of the models it lists, and \"" + shown(path) +
                          "\" is not one of them.");
  }
  std::error_code ec;
  // Resolving comes before the comparison: with the root /m, the path /m/../etc begins like the
  // root but resolves to /etc and is refused. canonical also fails for a path that does not exist,
  // which gives the "not there any more" answer.
  const fs::path real = fs::canonical(given, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kNotFound,
                      "The folder " + shown(path) + " is not there any more; press Refresh to read the list again.");
  }
  if (!fs::is_directory(real, ec)) {
    return core::fail(core::ErrorKind::kInvalidArgument, shown(path) + " is a file, not a folder.");
  }
  // The roots are resolved again because a caller may pass a list that model_folder_roots did not
  // build. A root that cannot be resolved matches nothing, and an empty list refuses every folder.
  const bool inside = std::ranges::any_of(roots, [&](const fs::path& root) {
    std::error_code root_ec;
    const fs::path real_root = fs::canonical(root, root_ec);
    return !root_ec && core::path_is_within(real, real_root);
  });
  if (!inside) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Velto AI opens only the folders of the models it lists, and " + shown(path) +
                          " is not one of them.");
  }
  return real;
}

core::Status open_model_folder(std::string_view path, const std::vector<fs::path>& roots, const FolderOpener& opener) {
  const fs::path folder = TRY(checked_model_folder(path, roots));
  if (auto opened = opener(folder); !opened) {
    return core::fail(core::ErrorKind::kUnavailable,
                      "No file manager could be started to show " + folder.string() + " (" +
                          core::error_text(opened.error()) + "); copy the folder path instead.");
  }
  return {};
}

void register_model_folder_open(core::CommandTable& table, AppState& state) {
  table.add("open_model_folder",
            core::sync_command(
                [](const std::string& path, AppState& app) -> core::Status {
                  // The roots are gathered inside the task, so each call sees the folders as they
                  // are then. The state is bound by reference and must outlive the table.
                  return core::guarded_task("open_model_folder task: ", [&] {
                    return open_model_folder(path, model_folder_roots(app), &open_in_file_manager);
                  });
                },
                core::named<std::string>("path"), core::bound(std::ref(state))));
}

}  // namespace velto::app
