// Helpers the download benchmarks share: ending with a reason, timing a piece
// of work, running a tool to its end, and writing an incompressible file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "process/spawn.h"

namespace velto::bench {

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(2);
}

inline double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs argv[0] (looked up on PATH) with its output discarded; dies unless it succeeds.
inline void run_tool(const std::vector<std::string>& argv) {
  process::ChildCommand command(argv[0]);
  command.args.assign(argv.begin() + 1, argv.end());
  command.stdout_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) die("could not start " + argv[0] + ": " + child.error().message);
  auto waited = child->wait();
  if (!waited || !waited->success()) die(argv[0] + " failed");
}

// Writes `bytes` of incompressible data, no two 1 MiB blocks alike.
inline void write_random_file(const std::filesystem::path& path, uint64_t bytes) {
  std::vector<char> block(1 << 20);
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= block.size(); i += 8) {
    uint64_t value = random();
    std::memcpy(block.data() + i, &value, 8);
  }
  std::ofstream out(path, std::ios::binary);
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);
    block[1] = static_cast<char>(done >> 28);
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
  }
  if (!out) die("could not write " + path.string());
}

}  // namespace velto::bench
