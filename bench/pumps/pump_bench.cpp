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
// Then a video engine's output: 100 MB of carriage-return progress redraws
// with a 20,000-byte line every so often, through pump_video_output into a
// job slot, against the same child into the discarding reader. Judged by:
// video pump <= 2x its discard, and the slot's log never above 200 lines.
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

#include "media/video_output.h"
#include "process/install_state.h"
#include "process/output_pumps.h"
#include "process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kShortLines = "yes 'a short line of installer output, 42%'";
// A progress bar redrawn with carriage returns, and now and then a long line.
const std::string kVideoOutput =
    "python3 -c \"import sys; bar = ''.join('\\r%3d%%|#####     | %d/100 [00:01<00:02]' % (i, i) for i in range(100)); "
    "block = (bar * 20 + 'x' * 20000 + '\\n').encode(); out = sys.stdout.buffer\n"
    "while True: out.write(block)\" 2>/dev/null";

// Runs the writer child with its output read by `reader`; answers seconds.
double timed_run(uint64_t bytes, const std::function<void(int)>& reader, const std::string& writer = kShortLines) {
  velto::process::ChildCommand command("sh");
  command.arg("-c").arg(writer + " | head -c " + std::to_string(bytes));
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

double best_of_three(uint64_t bytes, const std::function<void(int)>& reader, const std::string& writer = kShortLines) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, timed_run(bytes, reader, writer));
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

  const auto discarding = [](int fd) {
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  };
  double video_discard = best_of_three(bytes, discarding, kVideoOutput);
  size_t most_lines = 0;
  double video_pump = best_of_three(bytes, [&most_lines](int fd) {
    velto::core::InstallSlot slot = velto::core::new_install_slot();
    velto::core::begin_install(slot);
    velto::media::pump_video_output(velto::platform::UniqueFd(::dup(fd)), slot, slot.generation->load());
    most_lines = std::max(most_lines, velto::core::install_snapshot(*slot.status).logs.size());
  }, kVideoOutput);
  double video_ratio = video_pump / video_discard;

  double ratio = pump / discard;
  std::printf("bytes          %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("lines          %llu\n", static_cast<unsigned long long>(lines));
  std::printf("discard        %.3f s\n", discard);
  std::printf("keep           %.3f s\n", keep);
  std::printf("line pump      %.3f s (%.2fx keep)\n", pump, pump / keep);
  std::printf("ratio          %.2fx (limit 2.00x) %s\n", ratio, ratio <= 2.0 ? "ok" : "TOO SLOW");
  std::printf("video discard  %.3f s\n", video_discard);
  std::printf("video pump     %.3f s, log %zu lines (limit 200)\n", video_pump, most_lines);
  std::printf("video ratio    %.2fx (limit 2.00x) %s\n", video_ratio, video_ratio <= 2.0 ? "ok" : "TOO SLOW");
  return ratio <= 2.0 && video_ratio <= 2.0 && most_lines <= 200 ? 0 : 1;
}
