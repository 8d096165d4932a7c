// velto_file_tools_bench: two measurements of the chat file tools.
//
// 1. Search: a generated tree (depth up to 8, 50,000 small text files, a word
//    that occurs in few of them) searched with grep_files, maxResults large
//    enough to walk everything, against `grep -rlE` on the same tree; median
//    of three runs each. Target: within 2x of grep, peak resident memory
//    under 64 MiB.
// 2. Upload: 256 MiB through fs_write_bytes in 4 MiB chunks, in process.
//    Target: resident memory stays within 16 MiB of its level before.
// 3. Text over a huge file: 5 bytes written with fs_write and with the agent's
//    file_write over a sparse 1 GiB file, in process. Target: resident memory
//    stays within 16 MiB of its level before (reading the old file whole to
//    keep its line ends took it to 1.0 and 1.9 GB).
// Runs under a temporary HOME; everything it makes is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "agent/workspace.h"
#include "bench_support.h"
#include "core/base64_text.h"
#include "core/paths.h"
#include "files/file_listing.h"
#include "files/file_write_tools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void make_tree(const fs::path& root) {
  for (int i = 0; i < 50000; ++i) {
    fs::path folder = root;
    for (int depth = 0, n = i; depth < 1 + i % 8; ++depth, n /= 7) folder /= "d" + std::to_string(n % 7);
    fs::create_directories(folder);
    std::ofstream out(folder / ("f" + std::to_string(i) + ".txt"));
    out << "line one of file " << i << "\nsome ordinary words here\n";
    if (i % 997 == 0) out << "the rare needle word\n";
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/velto-file-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path base = pattern;
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  const fs::path ws = velto::core::agent_workspace_dir() / "bench";
  make_tree(ws / "tree");

  std::vector<double> ours, theirs;
  size_t found = 0;
  velto::bench::reset_peak_rss();
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    auto answer = velto::files::grep_files("tree", "rare n[e]+dle", 1000000, "bench", ws.string());
    ours.push_back(seconds_since(start));
    if (!answer) {
      std::printf("search failed: %s\n", answer.error().c_str());
      return 1;
    }
    found = (*answer)["count"].get<size_t>();
  }
  const uint64_t search_peak = velto::bench::peak_resident_bytes();
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    const std::string command = "grep -rlE 'rare n[e]+dle' " + (ws / "tree").string() + " > /dev/null";
    if (std::system(command.c_str()) != 0) std::printf("grep failed\n");
    theirs.push_back(seconds_since(start));
  }
  const double ratio = velto::bench::median(ours) / velto::bench::median(theirs);
  std::printf("search: %zu files found, %.3f s (grep %.3f s), ratio %.2f (target <= 2), peak %.1f MiB (target < 64)\n",
              found, velto::bench::median(ours), velto::bench::median(theirs), ratio,
              search_peak / 1048576.0);

  const std::string chunk = velto::files::encode_base64(std::string(4 << 20, 'u'));
  const long before_kib = velto::bench::status_kib("VmRSS:");
  velto::bench::reset_peak_rss();
  uint64_t offset = 0;
  for (int i = 0; i < 64; ++i) {
    auto answer = velto::files::fs_write_bytes("upload.bin", chunk, offset, i == 63, "bench", ws.string());
    if (!answer) {
      std::printf("upload failed: %s\n", answer.error().c_str());
      return 1;
    }
    offset += 4 << 20;
  }
  const double growth = (velto::bench::peak_resident_bytes() / 1024.0 - before_kib) / 1024.0;
  std::printf("upload: 256 MiB in 4 MiB chunks, peak resident growth %.1f MiB (target <= 16)\n", growth);

  const fs::path huge = ws / "huge.txt";
  const auto overrides = velto::core::make_shared_guarded(std::unordered_map<std::string, std::string>{});
  for (const char* tool : {"fs_write", "file_write"}) {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, off_t{1} << 30) != 0) return 1;
    ::close(fd);
    const long start_kib = velto::bench::status_kib("VmRSS:");
    velto::bench::reset_peak_rss();
    const bool ok = std::string(tool) == "fs_write"
                        ? static_cast<bool>(velto::files::fs_write("huge.txt", "hello", "bench", ws.string()))
                        : static_cast<bool>(velto::agent::file_write(overrides, "huge.txt", "hello", "bench"));
    if (!ok) {
      std::printf("%s over a huge file failed\n", tool);
      return 1;
    }
    const double rise = (velto::bench::peak_resident_bytes() / 1024.0 - start_kib) / 1024.0;
    std::printf("%s: 5 bytes over a 1 GiB file, peak resident growth %.1f MiB (target <= 16)\n", tool, rise);
  }
  fs::remove_all(base);
  return 0;
}
