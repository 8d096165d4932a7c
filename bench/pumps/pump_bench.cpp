// Pump benchmark: one child writes 100 MB of short lines (`yes` cut by `head`)
// into a pipe. Measured in the same run, best of three each:
//   discard   a plain read loop that throws the bytes away
//   keep      a plain read loop that appends every byte to one string: the
//             least any reader that answers the whole stream must do
//   pump      collecting_line_pump with a handler that counts the lines
// Judged by: pump <= 2x discard. "keep" shows how much of the pump's time is
// the memory for the answer itself (page faults on 100 MB of new memory are
// slow on some kernels, sandboxed ones in particular) rather than per-line work.
//
//   velto_pump_bench [--megabytes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "process/output_pumps.h"
#include "process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the writer child with its output read by `reader`; answers seconds.
double timed_run(uint64_t bytes, const std::function<void(int)>& reader) {
  velto::process::ChildCommand command("sh");
  command.arg("-c").arg("yes 'a short line of installer output, 42%' | head -c " + std::to_string(bytes));
  command.stdout_mode = velto::process::Stdio::kPipe;
  auto start = Clock::now();
  auto child = velto::process::spawn_child(command);
  if (!child) {
    std::fprintf(stderr, "could not start the writer: %s\n", child.error().message.c_str());
    std::exit(1);
  }
  auto out = child->take_stdout();
  reader(out.get());
  if (auto waited = child->wait(); !waited || !waited->success()) {
    std::fprintf(stderr, "the writer failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of_three(uint64_t bytes, const std::function<void(int)>& reader) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, timed_run(bytes, reader));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const uint64_t bytes = megabytes * 1000 * 1000;

  double discard = best_of_three(bytes, [](int fd) {
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  double keep = best_of_three(bytes, [](int fd) {
    std::string all;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  });
  uint64_t lines = 0;
  double pump = best_of_three(bytes, [&lines](int fd) {
    lines = 0;
    velto::core::collecting_line_pump(fd, [&lines](const std::string&) { ++lines; });
  });

  double ratio = pump / discard;
  std::printf("bytes          %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("lines          %llu\n", static_cast<unsigned long long>(lines));
  std::printf("discard        %.3f s\n", discard);
  std::printf("keep           %.3f s\n", keep);
  std::printf("line pump      %.3f s (%.2fx keep)\n", pump, pump / keep);
  std::printf("ratio          %.2fx (limit 2.00x) %s\n", ratio, ratio <= 2.0 ? "ok" : "TOO SLOW");
  return ratio <= 2.0 ? 0 : 1;
}
