// Runtime-folder benchmark, measured in one run on the same trees:
//   copy_tree + verify_copy of a tree of mixed small and large files (2 GB by
//   default)                                  <= 1.5x `cp -a` of that tree
//   entry_size of a 100,000-file tree         <= 1.5x `du -sb` on it
//
//   velto_runtime_folder_bench [--folder DIR] [--gigabytes N] [--files N]
// The trees are generated in DIR (default: a fresh temporary folder) and
// removed afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/runtime_move.h"
#include "core/runtime_root.h"

using namespace velto::app;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_file(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, 'x');
  for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(size + i);
  while (size > 0) {
    const size_t piece = std::min(size, block.size());
    out.write(block.data(), static_cast<std::streamsize>(piece));
    size -= piece;
  }
}

// About `bytes` in total: a few large files plus folders of small ones, the
// shape of a Python environment with models beside it.
void make_mixed_tree(const fs::path& root, uint64_t bytes) {
  const uint64_t large_total = bytes * 9 / 10;
  const size_t large_size = 256u << 20;
  for (uint64_t made = 0, i = 0; made < large_total; made += large_size, ++i) {
    fs::create_directories(root / "models");
    write_file(root / "models" / ("part" + std::to_string(i) + ".bin"), large_size);
  }
  const uint64_t small_total = bytes - large_total;
  for (uint64_t made = 0, i = 0; made < small_total; ++i) {
    const fs::path folder = root / "lib" / ("pkg" + std::to_string(i / 200));
    fs::create_directories(folder);
    const size_t size = 512 + (i * 7919) % 60'000;
    write_file(folder / ("mod" + std::to_string(i) + ".py"), size);
    made += size;
  }
}

void make_many_files(const fs::path& root, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    const fs::path folder = root / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    write_file(folder / ("f" + std::to_string(i)), 100 + i % 900);
  }
}

double run_shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
  return seconds_since(start);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  uint64_t gigabytes = 2;
  size_t files = 100'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--gigabytes") gigabytes = std::stoull(argv[i + 1]);
    if (flag == "--files") files = std::stoull(argv[i + 1]);
  }
  if (folder.empty()) folder = fs::temp_directory_path() / ("velto-runtime-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  const fs::path mixed = folder / "mixed";
  make_mixed_tree(mixed, gigabytes * 1'000'000'000ull);
  run_shell("sync");
  const double cp = run_shell("cp -a " + quoted(mixed) + " " + quoted(folder / "by-cp"));
  const auto ours_start = Clock::now();
  auto copied = velto::app::copy_tree(mixed, folder / "by-copy-tree");
  auto difference = velto::app::verify_copy(mixed, folder / "by-copy-tree");
  const double ours = seconds_since(ours_start);
  if (!copied || difference) std::fprintf(stderr, "the copy failed or differs\n");
  std::printf("copy_tree+verify_copy %.2f s, cp -a %.2f s, ratio %.2f (goal <= 1.5)\n", ours, cp, ours / cp);
  fs::remove_all(mixed);
  fs::remove_all(folder / "by-cp");
  fs::remove_all(folder / "by-copy-tree");

  const fs::path many = folder / "many";
  make_many_files(many, files);
  const double du = run_shell("du -sb " + quoted(many) + " > /dev/null");
  const auto size_start = Clock::now();
  const uint64_t size = velto::core::entry_size(many);
  const double sized = seconds_since(size_start);
  std::printf("entry_size %.3f s (%llu bytes), du -sb %.3f s, ratio %.2f (goal <= 1.5)\n", sized,
              static_cast<unsigned long long>(size), du, sized / du);
  fs::remove_all(folder);
  return 0;
}
