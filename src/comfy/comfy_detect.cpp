/*
 * Gathers candidate folders into one DetectList and turns the result into JSON.
 * detect_all_comfyui_installs passes the fixed places straight to add_comfy_candidate, then lets
 * scan_for_comfyui walk the larger roots and pass its finds to the same function. That function
 * holds the main.py test and the duplicate check, so the order of the calls decides which source
 * label an installation keeps.
 */
#include "comfy/comfy_detect.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "comfy/comfy_locate.h"
#include "comfy/comfy_python.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

// At 15 entries a scan may still add one, so the deep scans stop adding once 16 are listed. The
// fixed candidates are not capped.
constexpr size_t kScanWhileAtMost = 15;

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

using core::env_path;

bool skipped(const std::string& name) {
  if (name.size() >= 2 && name.starts_with('.')) return true;
  static const char* const kSkip[] = {"AppData",     "Windows",     "Library",      "System32", "OneDrive",
                                      "ProgramData", "node_modules", "$Recycle.Bin", "target"};
  for (const char* skip : kSkip) {
    if (name == skip) return true;
  }
  return false;
}

// python_embeded may lie inside the ComfyUI folder or beside it: for /x/p/ComfyUI, both
// /x/p/ComfyUI and /x/p are looked at.
bool has_embedded(const fs::path& folder) {
  if (path_exists(folder / "python_embeded" / "bin" / "python")) return true;
  fs::path parent = folder.parent_path();
  return !parent.empty() && path_exists(parent / "python_embeded" / "bin" / "python");
}

}  // namespace

void add_comfy_candidate(const fs::path& folder, const std::string& source, DetectList& list) {
  if (!path_exists(folder / "main.py")) return;
  std::error_code ec;
  // A folder reached once through a link and once by its real path gets the same key, so the
  // second is dropped. If canonical fails, the path as given is the key. The entry itself keeps
  // the path as given.
  fs::path canonical = fs::canonical(folder, ec);
  // The file system tells letter cases apart: two folders whose names differ
  // only in case are two installations.
  std::string key = process::lossy_utf8((ec ? folder : canonical).string());
  if (!list.seen.insert(key).second) return;
  list.entries.push_back({folder.string(), source, has_embedded(folder), comfy_python_for_dir(folder)});
}

// depth is the number of levels still allowed below folder. From a root at 4, folders four levels
// down are examined at 0 and their children return at once at -1. A hit ends the descent there,
// even when the list is already full.
void scan_for_comfyui(const fs::path& folder, int depth, const std::string& source, DetectList& list) {
  if (depth < 0) return;
  if (path_exists(folder / "main.py") && path_exists(folder / "comfy")) {
    if (list.entries.size() <= kScanWhileAtMost) add_comfy_candidate(folder, source, list);
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    // is_directory follows links, so is_symlink is needed as well: a linked folder could lead the
    // walk back to one of its own parents.
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    if (skipped(it->path().filename().string())) continue;
    scan_for_comfyui(it->path(), depth - 1, source, list);
  }
}

std::vector<ComfyInstall> detect_all_comfyui_installs() {
  DetectList list;
  if (auto named = env_path("COMFYUI_PATH")) add_comfy_candidate(*named, "COMFYUI_PATH env var", list);
  {
    auto config = core::load_config_object().object;
    auto saved = config.find("comfyui_path");
    if (saved != config.end() && saved->is_string()) {
      add_comfy_candidate(saved->get<std::string>(), "config.json", list);
    }
  }
  fs::path home = core::home_dir();
  add_comfy_candidate(home / "ComfyUI", "home", list);
  add_comfy_candidate(home / "Desktop" / "ComfyUI", "Desktop", list);
  add_comfy_candidate(home / "Documents" / "ComfyUI", "Documents", list);
  if (auto appdata = env_path("APPDATA")) {
    add_comfy_candidate(*appdata / "StabilityMatrix" / "Packages" / "ComfyUI", "StabilityMatrix", list);
    add_comfy_candidate(*appdata / "ComfyUI", "Desktop App data", list);
  }
  if (auto local = env_path("LOCALAPPDATA")) {
    add_comfy_candidate(*local / "StabilityMatrix" / "Packages" / "ComfyUI", "StabilityMatrix", list);
    add_comfy_candidate(*local / "ComfyUI", "Desktop App data", list);
  }
  if (auto base = desktop_base_path()) add_comfy_candidate(*base, "Desktop App basePath", list);
  // The last three lie inside HOME but are roots of their own, which takes the scan one level
  // deeper into them than the walk from HOME does. Folders met twice are dropped by
  // add_comfy_candidate.
  const std::pair<fs::path, const char*> roots[] = {{home, "home (deep scan)"},
                                                     {home / "Desktop", "Desktop"},
                                                     {home / "Documents", "Documents"},
                                                     {home / "Downloads", "Downloads"}};
  for (const auto& [root, label] : roots) {
    if (!path_exists(root) || list.entries.size() > kScanWhileAtMost) continue;
    scan_for_comfyui(root, 4, label, list);
  }
  return list.entries;
}

nlohmann::ordered_json installs_json(const std::vector<ComfyInstall>& installs) {
  // Made an array from the start, so an empty list gives [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& install : installs) {
    out.push_back({{"path", install.path},
                   {"source", install.source},
                   {"has_embedded_python", install.has_embedded_python},
                   {"complete", install.complete}});
  }
  return out;
}

}  // namespace velto::comfy
