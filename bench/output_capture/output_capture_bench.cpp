// Output-capture benchmark, measured in the same run (best of three each):
//   baseline  `head -c 1G /dev/zero | cat >/dev/null` as a shell run
//   capture   `head -c 1G /dev/zero` as a shell run, its output captured
// and the growth of this process's peak resident memory over the capture.
// Judged by: capture <= 1.5x baseline; peak memory growth <= the two 256 KiB
// capture buffers plus 2 MiB.
//
//   velto_output_capture_bench [--size 1G]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "process/shell_run.h"

#include "../bench_support.h"

namespace {

using velto::bench::peak_resident_bytes;

using Clock = std::chrono::steady_clock;

double timed_shell_run(const std::string& command) {
  velto::process::ShellRunArgs args;
  args.command = command;
  args.timeout = 600'000;
  args.cwd = "/tmp";
  auto start = Clock::now();
  auto result = velto::process::run_shell_execute(args);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result || (*result)["exitCode"] != 0) {
    std::fprintf(stderr, "the run of \"%s\" failed: %s\n", command.c_str(),
                 result ? result->dump().substr(0, 200).c_str() : result.error().message.c_str());
    std::exit(1);
  }
  return seconds;
}

double best_of_three(const std::string& command) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, timed_shell_run(command));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string size = "1G";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0) size = argv[i + 1];
  }
  timed_shell_run("echo warm-up");  // threads and pools exist before measuring
  double baseline = best_of_three("head -c " + size + " /dev/zero | cat >/dev/null");
  uint64_t peak_before = peak_resident_bytes();
  double capture = best_of_three("head -c " + size + " /dev/zero");
  uint64_t growth = peak_resident_bytes() - peak_before;

  const double ratio = capture / baseline;
  const uint64_t memory_limit = 2 * 256 * 1024 + 2 * 1024 * 1024;
  bool ok = ratio <= 1.5 && growth <= memory_limit;
  std::printf("baseline (| cat)     %.3f s\n", baseline);
  std::printf("captured shell run   %.3f s\n", capture);
  std::printf("ratio                %.2fx (limit 1.50x)\n", ratio);
  std::printf("peak memory growth   %llu KiB (limit %llu KiB)\n", static_cast<unsigned long long>(growth / 1024),
              static_cast<unsigned long long>(memory_limit / 1024));
  std::printf("%s\n", ok ? "ok" : "NOT MET");
  return ok ? 0 : 1;
}
