// Engine benchmark: generates (never commits) a llama-architecture model of
// about 1B parameters in Q4_0, Q4_K and Q8_0 with tests/tools/make_gguf.py,
// then reports prompt processing and generation in tokens per second at one
// thread and at all physical cores, and resident memory, each beside the
// ratio it is judged by:
//   generation at 1 thread        >= 55% of the 1-thread bandwidth bound
//   best generation               >= 1.5x generation at 1 thread
//   prompt processing, all cores  >= 10x generation at all cores (3x at 1 thread)
//   resident memory               <= mapped model + KV cache + 64 MB
//
//   velto_engine_bench [--folder DIR] [--types q4_0,q4_k,q8_0] [--layers N] [--mmap on|off]
//                      [--kernels avx512|avx2|scalar]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernels/kernels.h"
#include "engine/model/context.h"
#include "engine/model/model.h"
#include "engine/model/thread_pool.h"
#include "../bench_support.h"

namespace {

using namespace velto::engine_server;
using velto::bench::peak_resident_bytes;
using velto::bench::reset_peak_rss;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of the whole process: at one thread, the speed on a core of
// its own even when the machine is busy with other work.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct Bandwidth {
  double per_second = 0, per_cpu_second = 0;  // bytes
};

// One thread reading a buffer far larger than the caches, best of three passes.
Bandwidth read_bandwidth() {
  std::vector<uint64_t> buffer((1u << 30) / sizeof(uint64_t), 1);
  uint64_t sum = 0;
  for (auto v : buffer) sum += v;  // touch every page first
  Bandwidth best;
  double bytes = static_cast<double>(buffer.size() * sizeof(uint64_t));
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    for (size_t i = 0; i < buffer.size(); i += 4) sum += buffer[i] + buffer[i + 1] + buffer[i + 2] + buffer[i + 3];
    best.per_second = std::max(best.per_second, bytes / seconds_since(start));
    best.per_cpu_second = std::max(best.per_cpu_second, bytes / (cpu_seconds() - cpu_start));
  }
  if (sum == 42) std::puts("");  // keeps the loop
  return best;
}

struct Speeds {
  double prompt_per_second = 0, generation_per_second = 0;
  double prompt_per_cpu_second = 0, generation_per_cpu_second = 0;
};

Speeds measure(const Model& model, int threads, int prompt_tokens, int generated_tokens) {
  ThreadPool pool(threads);
  Context context(model, {.n_ctx = prompt_tokens + generated_tokens + 8, .n_batch = 512}, pool);
  std::vector<int32_t> prompt(prompt_tokens);
  for (int i = 0; i < prompt_tokens; ++i) prompt[i] = 300 + i % 400;
  // One token first, so the first timed pass does not also fault the mapped weights in.
  if (!context.eval(std::vector<int32_t>{300})) std::exit(1);
  context.truncate(0);
  Speeds s;
  auto start = Clock::now();
  double cpu_start = cpu_seconds();
  if (!context.eval(prompt)) std::exit(1);
  s.prompt_per_second = prompt_tokens / seconds_since(start);
  s.prompt_per_cpu_second = prompt_tokens / (cpu_seconds() - cpu_start);
  start = Clock::now();
  cpu_start = cpu_seconds();
  for (int i = 0; i < generated_tokens; ++i) {
    if (!context.eval(std::vector<int32_t>{static_cast<int32_t>(300 + i)})) std::exit(1);
  }
  s.generation_per_second = generated_tokens / seconds_since(start);
  s.generation_per_cpu_second = generated_tokens / (cpu_seconds() - cpu_start);
  return s;
}

// The load average of the last minute: the figures depend on what else runs.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string first;
  file >> first;
  return first;
}

uint64_t weight_bytes_per_token(const Model& model) {
  uint64_t total = 0;
  auto add = [&](const Weight& w) { total += w.row_bytes * w.rows; };
  for (const auto& l : model.layers) {
    for (const Weight* w : {&l.wq, &l.wk, &l.wv, &l.wo, &l.ffn_gate, &l.ffn_up, &l.ffn_down}) add(*w);
  }
  add(model.output);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "velto-engine-bench";
  std::vector<std::string> types = {"q4_0", "q4_k", "q8_0"};
  std::string layers = "16";
  bool use_mmap = true;  // "--mmap off": the model read into memory, as --no-mmap does
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--layers") layers = argv[i + 1];
    if (flag == "--mmap") use_mmap = std::string(argv[i + 1]) != "off";
    if (flag == "--kernels" && !use_kernels(argv[i + 1])) {
      std::fprintf(stderr, "this processor has no kernel set named %s\n", argv[i + 1]);
      return 1;
    }
    if (flag == "--types") {
      types.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string t; std::getline(list, t, ',');) types.push_back(t);
    }
  }
  std::filesystem::create_directories(folder);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int cores = physical_core_count();
  std::printf("kernels: %s, physical cores: %d, load average %s\n", kernels().name.c_str(), cores,
              load_average().c_str());

  for (const std::string& type : types) {
    auto path = folder / ("bench-1b-" + type + ".gguf");
    if (!std::filesystem::exists(path)) {
      std::string command = "/usr/bin/python3 " + std::string(VELTO_SOURCE_DIR) + "/tests/tools/make_gguf.py " +
                            path.string() + " --type " + type + " --n-embd 2048 --n-layer " + layers +
                            " --n-head 32 --n-head-kv 8 --n-ff 8192 --ctx 4096";
      if (std::system(command.c_str()) != 0) return 1;
    }
    reset_peak_rss();
    auto model = load_model(path, {.use_mmap = use_mmap});
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().message.c_str());
      return 1;
    }
    uint64_t per_token = weight_bytes_per_token(**model);
    std::printf("\n== %s: %.2f GB file, %.2f GB read per generated token\n", type.c_str(),
                (*model)->file_size / 1e9, per_token / 1e9);
    // One thread: three rounds, each reading plain memory just before the
    // generation it is compared with, so both meet the same load on a shared
    // machine; the best of each counts.
    Bandwidth bandwidth;
    Speeds one;
    for (int round = 0; round < 3; ++round) {
      Bandwidth b = read_bandwidth();
      Speeds s = measure(**model, 1, 64, 16);
      bandwidth.per_second = std::max(bandwidth.per_second, b.per_second);
      bandwidth.per_cpu_second = std::max(bandwidth.per_cpu_second, b.per_cpu_second);
      one.prompt_per_second = std::max(one.prompt_per_second, s.prompt_per_second);
      one.prompt_per_cpu_second = std::max(one.prompt_per_cpu_second, s.prompt_per_cpu_second);
      one.generation_per_second = std::max(one.generation_per_second, s.generation_per_second);
      one.generation_per_cpu_second = std::max(one.generation_per_cpu_second, s.generation_per_cpu_second);
    }
    // The read loop's buffer is gone again: the peak from here on is the engine's own.
    reset_peak_rss();
    std::printf("1-thread read bandwidth: %.2f GB/s, %.2f GB/s per processor second\n", bandwidth.per_second / 1e9,
                bandwidth.per_cpu_second / 1e9);
    // All cores: three rounds too, the best of each counts; a single pass of
    // a few hundred milliseconds moves with whatever else the machine runs.
    Speeds all;
    std::string prompt_rounds, generation_rounds;
    for (int round = 0; round < 3; ++round) {
      Speeds s = measure(**model, cores, 256, 32);
      all.prompt_per_second = std::max(all.prompt_per_second, s.prompt_per_second);
      all.generation_per_second = std::max(all.generation_per_second, s.generation_per_second);
      char figures[64];
      std::snprintf(figures, sizeof figures, "%s%.0f", round > 0 ? " / " : "", s.prompt_per_second);
      prompt_rounds += figures;
      std::snprintf(figures, sizeof figures, "%s%.1f", round > 0 ? " / " : "", s.generation_per_second);
      generation_rounds += figures;
    }
    std::printf("%d threads, each round: prompt %s tok/s, generation %s tok/s\n", cores, prompt_rounds.c_str(),
                generation_rounds.c_str());
    double bound = bandwidth.per_second / static_cast<double>(per_token);
    double cpu_bound = bandwidth.per_cpu_second / static_cast<double>(per_token);
    // The best thread count for generation: the cores, and fewer (memory
    // bandwidth, or a busy machine, can make fewer threads faster).
    double best_generation = std::max(one.generation_per_second, all.generation_per_second);
    int best_threads = all.generation_per_second > one.generation_per_second ? cores : 1;
    for (int threads = 2; threads < cores; threads *= 2) {
      double speed = measure(**model, threads, 8, 32).generation_per_second;
      std::printf("generation, %d threads: %.2f tok/s\n", threads, speed);
      if (speed > best_generation) {
        best_generation = speed;
        best_threads = threads;
      }
    }
    std::printf("generation, 1 thread: %.2f tok/s = %.0f%% of the bandwidth bound %.2f tok/s (target >= 55%%)\n",
                one.generation_per_second, 100 * one.generation_per_second / bound, bound);
    std::printf("generation, %d threads: %.2f tok/s; best (%d threads)/1-thread = %.2fx (target >= 1.5x)\n", cores,
                all.generation_per_second, best_threads, best_generation / one.generation_per_second);
    std::printf("prompt, 1 thread: %.2f tok/s = %.1fx generation (target >= 3x)\n", one.prompt_per_second,
                one.prompt_per_second / one.generation_per_second);
    std::printf("1 thread per processor second (the speed on an idle core): generation %.2f tok/s = %.0f%% of the "
                "bound %.2f tok/s, prompt %.2f tok/s = %.1fx generation\n",
                one.generation_per_cpu_second, 100 * one.generation_per_cpu_second / cpu_bound, cpu_bound,
                one.prompt_per_cpu_second, one.prompt_per_cpu_second / one.generation_per_cpu_second);
    std::printf("prompt, %d threads: %.2f tok/s = %.1fx generation (target >= 10x)\n", cores, all.prompt_per_second,
                all.prompt_per_second / all.generation_per_second);
    uint64_t kv = static_cast<uint64_t>((*model)->hp.n_layer) * 2 * (256 + 32 + 8) * (*model)->hp.n_head_kv *
                  (*model)->hp.head_dim * 2;
    uint64_t resident = peak_resident_bytes();
    uint64_t allowed = (*model)->file_size + kv + (64ull << 20);
    std::printf("peak resident memory: %.0f MB, allowed %.0f MB (mapped model + KV cache + 64 MB); load average %s\n",
                resident / 1e6, allowed / 1e6, load_average().c_str());
  }
  return 0;
}
