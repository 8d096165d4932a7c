// detect_all_comfyui_installs: every ComfyUI installation this machine
// shows, for the interface's picker. Fixed candidates first (COMFYUI_PATH,
// config.json, the usual folders under HOME, APPDATA, LOCALAPPDATA, the
// desktop app's "basePath"), then a deep scan of HOME, Desktop, Documents
// and Downloads (4 levels below each root, stopping at ComfyUI folders,
// never following symbolic links). Each installation is listed once, under
// the first source that reached it (keyed by its canonical path, letter
// case kept). A new deep-scan root starts only while 15 entries or fewer are
// listed. Blocking; never fails.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::comfy {

struct ComfyInstall {
  std::string path;
  std::string source;
  bool has_embedded_python = false;
  bool complete = false;
};

struct DetectList {
  std::vector<ComfyInstall> entries;
  std::set<std::string> seen;
};

void add_comfy_candidate(const std::filesystem::path& folder, const std::string& source, DetectList& list);
void scan_for_comfyui(const std::filesystem::path& folder, int depth, const std::string& source,
                      DetectList& list);

std::vector<ComfyInstall> detect_all_comfyui_installs();
nlohmann::ordered_json installs_json(const std::vector<ComfyInstall>& installs);

}  // namespace velto::comfy
