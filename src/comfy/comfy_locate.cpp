/*
 * Looks for one usable ComfyUI folder, going from what the user named to ever wider guesses and
 * stopping at the first hit. The test throughout is whether main.py exists. Named folders go
 * through resolve_comfy_folder, which may answer with a different folder; the usual places are
 * tested as they stand, and only then does the recursive search run. A step that cannot read
 * something counts as no hit, and the next one follows.
 */
#include "comfy/comfy_locate.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "core/text.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

bool has_main_py(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "main.py", ec);
}

using core::env_path;

bool skipped(const std::string& name) {
  if (name.starts_with('.')) return true;
  static const char* const kSkip[] = {"node_modules", "__pycache__", "venv", "site-packages", "Windows",
                                      "Program Files", "Program Files (x86)", "$Recycle.Bin", "AppData"};
  for (const char* skip : kSkip) {
    if (name == skip) return true;
  }
  return false;
}

}  // namespace

// A missing variable, an unreadable file, JSON that is not an object and a value that is not text
// all give nullopt. The path is not checked here, so callers must test it for main.py.
std::optional<fs::path> desktop_base_path() {
  auto appdata = env_path("APPDATA");
  if (!appdata) return std::nullopt;
  auto text = core::read_whole_file(*appdata / "ComfyUI" / "config.json");
  if (!text) return std::nullopt;
  auto parsed = core::parse_json_bounded(*text);
  if (!parsed.is_object()) return std::nullopt;
  auto base = parsed.find("basePath");
  if (base == parsed.end() || !base->is_string()) return std::nullopt;
  return fs::path(base->get<std::string>());
}

std::optional<fs::path> nested_comfyui(const fs::path& folder) {
  fs::path inner = folder / "ComfyUI";
  if (has_main_py(inner)) return inner;
  return std::nullopt;
}

std::optional<fs::path> resolve_comfy_folder(const fs::path& folder) {
  if (has_main_py(folder)) return folder;
  if (auto inner = nested_comfyui(folder)) return inner;
  std::error_code ec;
  // Only a folder with ComfyUI.exe leads to the places below. Any other folder without main.py
  // gives nullopt instead of an installation the user did not point to.
  if (!fs::exists(folder / "ComfyUI.exe", ec)) return std::nullopt;
  fs::path home = core::home_dir();
  std::vector<fs::path> places = {home / "Documents" / "ComfyUI", home / "Documents" / "ComfyUI" / "ComfyUI"};
  if (auto base = desktop_base_path()) places.push_back(*base);
  if (auto appdata = env_path("APPDATA")) places.push_back(*appdata / "ComfyUI");
  if (auto local = env_path("LOCALAPPDATA")) {
    places.push_back(*local / "ComfyUI");
    places.push_back(*local / "Programs" / "ComfyUI" / "resources" / "ComfyUI");
  }
  for (const auto& place : places) {
    if (has_main_py(place)) return place;
  }
  return std::nullopt;
}

// Goes depth first in the order the directory lists its entries, so with several installations the
// hit depends on that order. At depth 1 the children are still tested, along with their "ComfyUI"
// subfolders, but not entered: /h/a/ComfyUI is found from /h, /h/a/b/ComfyUI is not.
std::optional<fs::path> locate_comfyui_in(const fs::path& folder, int depth) {
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    std::string name = it->path().filename().string();
    if (skipped(name)) continue;
    if (core::to_lower_ascii(name) == "comfyui" && has_main_py(it->path())) return it->path();
    if (auto inner = nested_comfyui(it->path())) return inner;
    if (auto deeper = locate_comfyui_in(it->path(), depth - 1)) return deeper;
  }
  return std::nullopt;
}

std::optional<fs::path> find_comfyui_path() {
  // A named folder that resolves to nothing is not an error; the search simply goes on.
  if (auto named = env_path("COMFYUI_PATH")) {
    if (auto folder = resolve_comfy_folder(*named)) return folder;
  }
  {
    auto config = core::load_config_object().object;
    auto saved = config.find("comfyui_path");
    if (saved != config.end() && saved->is_string()) {
      if (auto folder = resolve_comfy_folder(saved->get<std::string>())) return folder;
    }
  }
  fs::path home = core::home_dir();
  std::vector<fs::path> usual = {home / "ComfyUI", home / "Desktop" / "ComfyUI", home / "Documents" / "ComfyUI"};
  if (auto appdata = env_path("APPDATA")) {
    usual.push_back(*appdata / "StabilityMatrix" / "Packages" / "ComfyUI");
    usual.push_back(*appdata / "ComfyUI");
  }
  if (auto local = env_path("LOCALAPPDATA")) {
    usual.push_back(*local / "StabilityMatrix" / "Packages" / "ComfyUI");
    usual.push_back(*local / "ComfyUI");
  }
  for (const auto& place : usual) {
    if (has_main_py(place)) return place;
  }
  if (auto found = locate_comfyui_in(home, 7)) {
    std::printf("[ComfyUI] Found via deep home scan: %s\n", found->c_str());
    // Output to a pipe is buffered in blocks, so without the flush the line could appear much
    // later.
    std::fflush(stdout);
    return found;
  }
  // A search enters its own root even if that is a symbolic link, so a linked Desktop, which the
  // search from HOME passes over, is still covered here.
  for (const char* sub : {"Desktop", "Documents", "Downloads"}) {
    std::error_code ec;
    if (!fs::exists(home / sub, ec)) continue;
    if (auto found = locate_comfyui_in(home / sub, 5)) return found;
  }
  return std::nullopt;
}

}  // namespace velto::comfy
