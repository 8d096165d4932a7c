// velto_repo_map_bench: the repository map as a scan.
//
// 1. Time: a generated project of 20,000 small source files (TypeScript,
//    Python and Rust, 200 folders, each file importing three others) mapped
//    with build_repo_map, against a plain walk that opens and reads the same
//    files, in the same run, taking turns; medians of N rounds (default 5).
//    Target: within 3x of the plain walk.
// 2. Memory: the peak resident growth of one map over 2,000 and over 20,000
//    small files (the count), and over 2,000 files of about 100 KB each (the
//    size), each in a fresh process of this program. Target: it grows with
//    the number of files, not with their size.
//
//   velto_repo_map_bench [--folder DIR] [--rounds N]
// The trees are generated in DIR (default: a fresh temporary folder) and
// removed afterwards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/repo_map.h"
#include "bench_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 200;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// File i of a project of `files`: folder m<i % 200>, language by i % 3, and
// three imports of other files of the same language. `padding` bytes of
// ordinary code follow, to make the files larger without changing the graph.
void write_source(const fs::path& root, int i, int files, size_t padding) {
  const int folder = i % kFolders;
  const auto other = [&](int step) { return (i * 7 + step * 3 * kFolders + 3) % files; };
  std::string text;
  fs::path path = root / ("m" + std::to_string(folder));
  switch (i % 3) {
    case 0: {
      text = "// module " + std::to_string(i) + " of the generated project\n";
      for (int step = 1; step <= 3; ++step) {
        int j = other(step);
        j -= (j % 3);  // another script file
        text += "import { f" + std::to_string(j) + " } from '../m" + std::to_string(j % kFolders) + "/f" +
                std::to_string(j) + "';\n";
      }
      text += "export function f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
      path /= "f" + std::to_string(i) + ".ts";
      break;
    }
    case 1: {
      text = "# module " + std::to_string(i) + " of the generated project\n";
      for (int step = 1; step <= 3; ++step) {
        int j = other(step);
        j -= (j % 3) - 1;  // another Python file
        if (j >= files) j -= 3;
        text += "from m" + std::to_string(j % kFolders) + ".f" + std::to_string(j) + " import value\n";
      }
      text += "def f" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n";
      path /= "f" + std::to_string(i) + ".py";
      break;
    }
    default: {
      text = "//! module " + std::to_string(i) + " of the generated project\n";
      for (int step = 1; step <= 3; ++step) {
        int j = other(step);
        j -= (j % 3) - 2;  // another Rust file
        if (j >= files) j -= 3;
        text += "use crate::m" + std::to_string(j % kFolders) + "::f" + std::to_string(j) + "::Value;\n";
      }
      text += "pub fn f" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n";
      path = root / "src" / ("m" + std::to_string(folder)) / ("f" + std::to_string(i) + ".rs");
      break;
    }
  }
  while (text.size() < padding) text += "const unused_" + std::to_string(text.size()) + " = 0;\n";
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void make_project(const fs::path& root, int files, size_t padding) {
  for (int i = 0; i < files; ++i) write_source(root, i, files, padding);
}

// The reference: every regular file opened and read whole, links not followed.
size_t plain_walk(const fs::path& root) {
  size_t bytes = 0;
  std::string buffer;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes += buffer.size();
  }
  return bytes;
}

// Peak resident growth of one map of `root`, in KiB, measured in a fresh
// process of this program (in this one, the heap left by earlier maps would
// serve the next one and hide its growth).
long map_peak_kib(const fs::path& root) {
  const std::string command = fs::read_symlink("/proc/self/exe").string() + " --peak '" + root.string() + "'";
  long kib = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    ::pclose(pipe);
  }
  return kib;
}

int print_peak(const fs::path& root) {
  const long before = velto::bench::status_kib("VmRSS:");
  const auto result = velto::agent::build_repo_map(root, std::nullopt, 20);
  if (result.files.empty()) std::fprintf(stderr, "the map of %s is empty\n", root.c_str());
  std::printf("%ld\n", velto::bench::status_kib("VmHWM:") - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  int rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--peak") return print_peak(argv[2]);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (folder.empty()) folder = fs::temp_directory_path() / ("velto-repo-map-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  const fs::path project = folder / "project";
  make_project(project, 20000, 0);
  plain_walk(project);  // warm the page cache

  std::vector<double> ours, theirs;
  size_t answered = 0;
  bool truncated = false;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    plain_walk(project);
    theirs.push_back(seconds_since(start));
    start = Clock::now();
    const auto result = velto::agent::build_repo_map(project, std::nullopt, 200);
    ours.push_back(seconds_since(start));
    truncated = result.truncated;
    answered = result.files.size();
  }
  const double ratio = velto::bench::median(ours) / velto::bench::median(theirs);
  std::printf("repo_map over 20,000 files: %.0f ms, plain walk reading them %.0f ms, ratio %.2f (goal <= 3), "
              "median of %d rounds (%zu files answered, truncated %s)\n",
              velto::bench::median(ours) * 1e3, velto::bench::median(theirs) * 1e3, ratio, rounds, answered,
              truncated ? "yes" : "no");

  const fs::path few = folder / "few";
  const fs::path large = folder / "large";
  make_project(few, 2000, 0);
  make_project(large, 2000, 100 * 1024);
  const long few_kib = map_peak_kib(few);
  const long many_kib = map_peak_kib(project);
  const long large_kib = map_peak_kib(large);
  std::printf("peak resident growth: 2,000 small files %ld KiB, 20,000 small files %ld KiB, "
              "2,000 files of 100 KB %ld KiB (goal: grows with the count, not the size)\n",
              few_kib, many_kib, large_kib);
  fs::remove_all(folder);
  return 0;
}
