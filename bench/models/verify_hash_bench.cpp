// Verification hashing benchmark: the SHA-256 check of verify_model_files
// (check_model_files, 4 MiB reads) over a 1 GiB file with a warm page cache,
// against `sha256sum` over the same file. Best of three each.
// Judged by: verification throughput >= 0.9x sha256sum's.
//
//   velto_verify_hash_bench [--megabytes N] [--folder DIR]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "engine/model_verify.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes the fastest run, the one least disturbed by other load. There is no untimed first run
// here, as main has already read the file once to get the expected digest.
double best_of_three(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// sha256sum prints the 64 hex digits first and the file name after them, so the first 64 bytes are
// the digest. Returns an empty string when the pipe cannot be opened or yields less.
std::string sha256sum_of(const fs::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::array<char, 65> digest{};
  size_t got = std::fread(digest.data(), 1, 64, pipe);
  ::pclose(pipe);
  return got == 64 ? std::string(digest.data(), 64) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 1024;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  folder /= "velto-verify-hash-bench-" + std::to_string(::getpid());
  fs::create_directories(folder);
  fs::path file = folder / "model.gguf";
  {
    // The enclosing block closes the stream, which flushes it, before the size is taken and the
    // file is hashed.
    std::ofstream out(file, std::ios::binary);
    // The fixed seed gives the same file content in every run of a given size.
    std::mt19937_64 random(7);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t m = 0; m < megabytes; ++m) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const uint64_t bytes = fs::file_size(file);
  std::string expected = sha256sum_of(file);  // also warms the page cache

  // The tool's time includes starting a shell and the process, which weighs more when --megabytes
  // is small.
  double tool = best_of_three([&] {
    if (sha256sum_of(file) != expected) {
      std::fprintf(stderr, "sha256sum failed\n");
      std::exit(2);
    }
  });
  std::string verdict;
  double ours = best_of_three([&] {
    // Each run gets a fresh job, so nothing kept in it carries over to the next.
    velto::engine::VerifyJob job;
    velto::engine::VerifyFile entry{.filename = "model.gguf", .path = file, .expected_bytes = bytes,
                                    .sha256 = expected, .url = std::nullopt};
    auto outcome = velto::engine::check_model_files(job, {entry});
    if (!outcome.results) {
      std::fprintf(stderr, "the check failed: %s\n", outcome.failure.value_or("cancelled").c_str());
      std::exit(2);
    }
    // Each run overwrites the verdict, so the one from the last run is judged.
    verdict = (*outcome.results)[0]["status"].get<std::string>();
  });
  fs::remove_all(folder);

  // Both sides hash the same bytes, so the throughput ratio is the inverse ratio of the times: 0.9
  // s for the tool against 1.0 s here gives 0.90, which just passes.
  double relative = tool / ours;  // throughput ours / throughput sha256sum
  std::printf("bytes          %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("verdict        %s\n", verdict.c_str());
  std::printf("sha256sum      %.3f s (%.0f MB/s)\n", tool, bytes / tool / 1e6);
  std::printf("verification   %.3f s (%.0f MB/s)\n", ours, bytes / ours / 1e6);
  std::printf("throughput     %.2fx of sha256sum (at least 0.90x) %s\n", relative,
              relative >= 0.9 ? "ok" : "TOO SLOW");
  // Speed alone is not enough: a verdict other than "ok" fails the run as well.
  return relative >= 0.9 && verdict == "ok" ? 0 : 1;
}
