// ComfyUI deep-search benchmark, measured in one run on the same generated
// home folder (about 100,000 folders, no ComfyUI anywhere):
//   find_comfyui_path            <= 2x `find` walking the same roots and
//                                   depths with the locator's skip list
//   detect_all_comfyui_installs  <= 2x `find` walking the same roots and
//                                   depths with the detection's skip list
//   comfyui_status               repeats the locator's walk on every poll
//                                while no folder is known (reported only)
//
//   velto_comfy_scan_bench [--folder DIR] [--rounds N]
// The home folder is generated in DIR (default: a fresh temporary folder) and
// removed afterwards. Each figure is the median of N rounds (default 7), the
// walks taking turns so that the page cache treats them alike.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "comfy/comfy_detect.h"
#include "comfy/comfy_locate.h"
#include "comfy/comfy_status.h"
#include "app/app_state.h"

#include "../bench_support.h"

using namespace velto::app;

namespace {

using velto::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Subtree {
  const char* name;
  int fanout;
  int depth;
};

// A home folder's shape: wide trees the searches enter, the same trees under
// names both skip lists leave alone, and one narrow tree deeper than either
// search goes.
constexpr Subtree kSubtrees[] = {
    {"Desktop", 10, 4},  {"Documents", 10, 4},    {"Downloads", 10, 4}, {"projects", 10, 4}, {"music", 10, 4},
    {"Pictures", 10, 4}, {".cache", 10, 4},       {"node_modules", 10, 4}, {"AppData", 10, 4}, {"deep", 2, 10},
};

size_t make_tree(const fs::path& folder, int fanout, int depth) {
  fs::create_directory(folder);
  size_t made = 1;
  if (depth == 0) return made;
  for (int i = 0; i < fanout; ++i) made += make_tree(folder / ("d" + std::to_string(i)), fanout, depth - 1);
  return made;
}

double time_once(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// `find` over `root` listing every folder down to `depth` levels, pruning
// `skip` (find's -name patterns), never following symbolic links.
std::string find_walk(const fs::path& root, int depth, const std::vector<std::string>& skip) {
  std::string prune;
  for (const auto& name : skip) prune += std::string(prune.empty() ? "" : " -o") + " -name '" + name + "'";
  return "find " + quoted(root) + " -mindepth 1 -maxdepth " + std::to_string(depth) + " -type d \\(" + prune +
         " \\) -prune -o -type d -print > /dev/null";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (folder.empty()) folder = fs::temp_directory_path() / ("velto-comfy-scan-bench-" + std::to_string(::getpid()));
  const fs::path home = folder / "home";
  fs::create_directories(home);
  size_t folders = 0;
  for (const auto& subtree : kSubtrees) folders += make_tree(home / subtree.name, subtree.fanout, subtree.depth);

  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  ::unsetenv("COMFYUI_PATH");
  ::unsetenv("APPDATA");
  ::unsetenv("LOCALAPPDATA");

  // The locator: home 7 levels deep, then Desktop, Documents and Downloads 5.
  const std::vector<std::string> locator_skip = {".*",      "node_modules", "__pycache__",         "venv",
                                                 "site-packages", "Windows", "Program Files",
                                                 "Program Files (x86)", "$Recycle.Bin", "AppData"};
  std::string locator_find = find_walk(home, 7, locator_skip);
  for (const char* sub : {"Desktop", "Documents", "Downloads"}) {
    locator_find += "; " + find_walk(home / sub, 5, locator_skip);
  }
  // The detection: each of its four roots, 4 levels below the root (so the
  // folders 5 levels down are listed but not entered).
  const std::vector<std::string> detect_skip = {".?*",         "AppData",      "Windows",      "Library",
                                                "System32",    "OneDrive",     "ProgramData", "node_modules",
                                                "$Recycle.Bin", "target"};
  std::string detect_find = find_walk(home, 5, detect_skip);
  for (const char* sub : {"Desktop", "Documents", "Downloads"}) {
    detect_find += "; " + find_walk(home / sub, 5, detect_skip);
  }

  velto::app::AppState state{velto::app::AppStateInit{}};
  state.comfyui_port.set(1);  // nothing listens there: the poll's probe fails at once

  run_shell(locator_find);  // warm the page cache
  bool found_anything = false;
  std::vector<double> locate, locate_find, detect, detect_find_times, status;
  for (int round = 0; round < rounds; ++round) {
    locate_find.push_back(time_once([&] { run_shell(locator_find); }));
    locate.push_back(time_once([&] { found_anything |= velto::comfy::find_comfyui_path().has_value(); }));
    detect_find_times.push_back(time_once([&] { run_shell(detect_find); }));
    detect.push_back(time_once([&] { found_anything |= !velto::comfy::detect_all_comfyui_installs().empty(); }));
    status.push_back(time_once([&] { velto::comfy::comfyui_status(state); }));
  }
  if (found_anything) std::fprintf(stderr, "a ComfyUI was found in a tree that holds none\n");

  std::printf("home folder of %zu folders, median of %d rounds\n", folders, rounds);
  std::printf("find_comfyui_path %.1f ms, find %.1f ms, ratio %.2f (goal <= 2)\n", median(locate) * 1e3,
              median(locate_find) * 1e3, median(locate) / median(locate_find));
  std::printf("detect_all_comfyui_installs %.1f ms, find %.1f ms, ratio %.2f (goal <= 2)\n", median(detect) * 1e3,
              median(detect_find_times) * 1e3, median(detect) / median(detect_find_times));
  std::printf("comfyui_status without a known folder %.1f ms\n", median(status) * 1e3);
  fs::remove_all(folder);
  return found_anything ? 1 : 0;
}
