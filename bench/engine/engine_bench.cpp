// Engine benchmark: generates (never commits) a llama-architecture model of
// about 1B parameters in Q4_0, Q4_K_M (Q4_K with Q6_K for the output, the
// value matrices and half of the down matrices) and Q8_0 with
// tests/tools/make_gguf.py, then reports prompt processing and generation in
// tokens per second, and resident memory, each beside the ratio it is judged by:
//   generation at 1, 2, 4 … threads and all physical cores
//                                 >= 75% of the bandwidth bound at the same threads
//   prompt processing, all cores  >= 10x generation at all cores (3x at 1 thread)
//   resident memory               <= mapped model + KV cache + 64 MB
// The bound is what a read loop as fast as the processor allows (its widest
// vector loads, four sums, a 1 GiB buffer) reads per second on the same
// threads, divided by the weight bytes a token reads. Each round reads the
// buffer just before the generation it is compared with, so both meet the
// same load on a shared machine; the machine's load is printed beside each,
// and on a virtual machine the share of its processors' busy time that the
// host gave to others ("steal"): there the threads stop while they hold
// work, and a round that lost much to the host says little of the engine.
// Where a token's time goes (sampling, the threads' hand-offs) is printed
// after the rounds.
//
//   velto_engine_bench [--folder DIR] [--types q4_0,q4_k_m,q8_0] [--layers N] [--mmap on|off]
//                      [--kernels avx512|avx2|scalar] [--threads 1,4,8] [--generate N]
// "--generate N" only generates N tokens at each thread count, for a profiler.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernels/kernels.h"
#include "engine/model/context.h"
#include "engine/model/model.h"
#include "engine/model/sampler.h"
#include "engine/model/thread_pool.h"
#include "../bench_support.h"
#include "read_loop.h"

namespace {

using namespace velto::engine_server;
using velto::bench::peak_resident_bytes;
using velto::bench::process_cpu_seconds;
using velto::bench::ReadLoop;
using velto::bench::reset_peak_rss;
using Clock = std::chrono::steady_clock;

constexpr double kTargetShare = 0.75;
constexpr size_t kReadBytes = 1ull << 30;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Speeds {
  double prompt_per_second = 0, generation_per_second = 0;
  double prompt_per_cpu_second = 0, generation_per_cpu_second = 0;
};

Speeds measure(const Model& model, ThreadPool& pool, int prompt_tokens, int generated_tokens) {
  Context context(model, {.n_ctx = prompt_tokens + generated_tokens + 8, .n_batch = 512}, pool);
  std::vector<int32_t> prompt(prompt_tokens);
  for (int i = 0; i < prompt_tokens; ++i) prompt[i] = 300 + i % 400;
  // One token first, so the first timed pass does not also fault the mapped weights in.
  if (!context.eval(std::vector<int32_t>{300})) std::exit(1);
  context.truncate(0);
  Speeds s;
  auto start = Clock::now();
  double cpu_start = process_cpu_seconds();
  if (!context.eval(prompt)) std::exit(1);
  s.prompt_per_second = prompt_tokens / seconds_since(start);
  s.prompt_per_cpu_second = prompt_tokens / (process_cpu_seconds() - cpu_start);
  start = Clock::now();
  cpu_start = process_cpu_seconds();
  for (int i = 0; i < generated_tokens; ++i) {
    if (!context.eval(std::vector<int32_t>{static_cast<int32_t>(300 + i)})) std::exit(1);
  }
  s.generation_per_second = generated_tokens / seconds_since(start);
  s.generation_per_cpu_second = generated_tokens / (process_cpu_seconds() - cpu_start);
  return s;
}

// The whole machine's processor time so far from /proc/stat, in clock ticks:
// busy (user, nice, system, interrupts) and stolen by the host.
struct MachineTimes {
  uint64_t busy = 0, stolen = 0;
};

MachineTimes machine_times() {
  std::ifstream file("/proc/stat");
  std::string cpu;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (!(file >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu") return {};
  return {user + nice + system + irq + softirq, steal};
}

// The share of the time the machine's processors had work for that the host
// took, between two readings ("steal 0%" on a machine of its own).
std::string stolen_share(MachineTimes before, MachineTimes after) {
  uint64_t busy = after.busy - before.busy, stolen = after.stolen - before.stolen;
  if (busy + stolen == 0) return "steal 0%";
  double share = static_cast<double>(stolen) / static_cast<double>(busy + stolen);
  return "steal " + std::to_string(static_cast<int>(100 * share + 0.5)) + "%";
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

// The generator's arguments for a benchmark type: Q4_K_M is Q4_K with Q6_K
// where the common files have it.
std::string generator_types(const std::string& type) {
  return type == "q4_k_m" ? "--type q4_k --mix q4_k_m" : "--type " + type;
}

// The best of the rounds at one thread count: read bandwidth and speeds.
struct ThreadRounds {
  int threads = 1;
  double read = 0, read_per_cpu_second = 0;
  Speeds best;
  std::string rounds;  // each round's generation and the load beside it
};

// Prompt tokens per round: the prompt figures count at 1 thread and at all cores.
int prompt_tokens_at(int threads, int cores) { return threads == 1 ? 64 : threads == cores ? 256 : 8; }

ThreadRounds run_rounds(const Model& model, ReadLoop& loop, int threads, int cores) {
  ThreadPool pool(threads);
  ThreadRounds out;
  out.threads = threads;
  int generated = threads == 1 ? 16 : 32;
  for (int round = 0; round < kRounds; ++round) {
    double cpu_start = process_cpu_seconds();
    auto start = Clock::now();
    double read = loop.best_bytes_per_second(pool, 3);
    // A pass's processor seconds: at 1 thread, the speed on a core of its own.
    double read_cpu = threads == 1 ? read * seconds_since(start) / (process_cpu_seconds() - cpu_start) : 0;
    MachineTimes before = machine_times();
    Speeds s = measure(model, pool, prompt_tokens_at(threads, cores), generated);
    std::string steal = stolen_share(before, machine_times());
    out.read = std::max(out.read, read);
    out.read_per_cpu_second = std::max(out.read_per_cpu_second, read_cpu);
    out.best.prompt_per_second = std::max(out.best.prompt_per_second, s.prompt_per_second);
    out.best.prompt_per_cpu_second = std::max(out.best.prompt_per_cpu_second, s.prompt_per_cpu_second);
    out.best.generation_per_second = std::max(out.best.generation_per_second, s.generation_per_second);
    out.best.generation_per_cpu_second = std::max(out.best.generation_per_cpu_second, s.generation_per_cpu_second);
    char figures[128];
    std::snprintf(figures, sizeof figures, "%s%.1f (read %.1f GB/s, load %s, %s)", round > 0 ? " / " : "",
                  s.generation_per_second, read / 1e9, load_average().c_str(), steal.c_str());
    out.rounds += figures;
  }
  return out;
}

// What a token spends besides the weights: a draw with the server's default
// sampling over its logits, and one hand-off of work to the pool's threads
// (a token makes several per layer).
void print_side_costs(const Model& model, const std::vector<int>& thread_counts) {
  ThreadPool one(1);
  Context context(model, {.n_ctx = 16, .n_batch = 16}, one);
  if (!context.eval(std::vector<int32_t>{300, 301})) std::exit(1);
  std::vector<float> logits(context.logits().begin(), context.logits().end());
  Sampler sampler(SamplingParams{.seed = 1});
  std::vector<int32_t> history(64, 300);
  constexpr int kDraws = 200;
  auto start = Clock::now();
  for (int i = 0; i < kDraws; ++i) history.push_back(sampler.sample(logits, history));
  std::printf("sampling (defaults, %zu logits): %.1f us per token\n", logits.size(),
              1e6 * seconds_since(start) / kDraws);
  // The generated vocabulary is small; real ones are 32,000 to 152,000 tokens.
  std::mt19937 random(1);
  std::normal_distribution<float> normal(0, 3);
  for (size_t vocab : {32000, 152000}) {
    std::vector<float> wide(vocab);
    for (float& v : wide) v = normal(random);
    start = Clock::now();
    for (int i = 0; i < kDraws; ++i) history.push_back(sampler.sample(wide, history));
    std::printf("sampling (defaults, %zu logits): %.1f us per token\n", vocab, 1e6 * seconds_since(start) / kDraws);
  }
  for (int threads : thread_counts) {
    if (threads == 1) continue;
    ThreadPool pool(threads);
    Context generating(model, {.n_ctx = 16, .n_batch = 16}, pool);
    if (!generating.eval(std::vector<int32_t>{300})) std::exit(1);
    uint64_t before = pool.hand_offs();
    if (!generating.eval(std::vector<int32_t>{301})) std::exit(1);
    uint64_t per_token = pool.hand_offs() - before;
    constexpr int kRuns = 20000;
    std::vector<int64_t> sink(threads);
    start = Clock::now();
    for (int i = 0; i < kRuns; ++i) pool.run(threads, [&](int64_t t) { sink[t] += t; });
    double each = 1e6 * seconds_since(start) / kRuns;
    std::printf("%d threads: %llu hand-offs per token, %.2f us each (an empty one) = %.0f us per token; load %s\n",
                threads, static_cast<unsigned long long>(per_token), each, each * static_cast<double>(per_token),
                load_average().c_str());
  }
}

std::vector<int> default_thread_counts(int cores) {
  std::vector<int> counts;
  for (int t = 1; t < cores; t *= 2) counts.push_back(t);
  counts.push_back(cores);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "velto-engine-bench";
  std::vector<std::string> types = {"q4_0", "q4_k_m", "q8_0"};
  std::string layers = "16";
  bool use_mmap = true;  // "--mmap off": the model read into memory, as --no-mmap does
  int generate_only = 0;
  int cores = physical_core_count();
  std::vector<int> thread_counts = default_thread_counts(cores);
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream list(text);
    for (std::string part; std::getline(list, part, ',');) parts.push_back(part);
    return parts;
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--layers") layers = argv[i + 1];
    if (flag == "--mmap") use_mmap = std::string(argv[i + 1]) != "off";
    if (flag == "--kernels" && !use_kernels(argv[i + 1])) {
      std::fprintf(stderr, "this processor has no kernel set named %s\n", argv[i + 1]);
      return 1;
    }
    if (flag == "--types") types = split(argv[i + 1]);
    if (flag == "--generate") generate_only = std::stoi(argv[i + 1]);
    if (flag == "--threads") {
      thread_counts.clear();
      for (const std::string& t : split(argv[i + 1])) thread_counts.push_back(std::max(1, std::stoi(t)));
    }
  }
  std::filesystem::create_directories(folder);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("kernels: %s, physical cores: %d, load average %s\n", kernels().name.c_str(), cores,
              load_average().c_str());

  for (const std::string& type : types) {
    auto path = folder / ("bench-1b-" + type + ".gguf");
    if (!std::filesystem::exists(path)) {
      std::string command = "/usr/bin/python3 " + std::string(VELTO_SOURCE_DIR) + "/tests/tools/make_gguf.py " +
                            path.string() + " " + generator_types(type) + " --n-embd 2048 --n-layer " + layers +
                            " --n-head 32 --n-head-kv 8 --n-ff 8192 --ctx 4096";
      if (std::system(command.c_str()) != 0) return 1;
    }
    auto model = load_model(path, {.use_mmap = use_mmap});
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().message.c_str());
      return 1;
    }
    uint64_t per_token = weight_bytes_per_token(**model);
    std::printf("\n== %s: %.2f GB file, %.2f GB read per generated token\n", type.c_str(),
                (*model)->file_size / 1e9, per_token / 1e9);
    if (generate_only > 0) {
      for (int threads : thread_counts) {
        ThreadPool pool(threads);
        MachineTimes before = machine_times();
        Speeds s = measure(**model, pool, 8, generate_only);
        std::printf("%d threads: generation %.2f tok/s; load %s, %s\n", threads, s.generation_per_second,
                    load_average().c_str(), stolen_share(before, machine_times()).c_str());
      }
      continue;
    }
    std::vector<ThreadRounds> results;
    {
      ReadLoop loop(kReadBytes);
      for (int threads : thread_counts) {
        ThreadRounds r = run_rounds(**model, loop, threads, cores);
        double bound = r.read / static_cast<double>(per_token);
        double share = r.best.generation_per_second / bound;
        std::printf("%d thread%s: generation %.2f tok/s = %.0f%% of the bound %.1f tok/s (read %.1f GB/s, %s loads; "
                    "target >= %.0f%%)%s\n   rounds: %s\n",
                    threads, threads == 1 ? "" : "s", r.best.generation_per_second, 100 * share, bound, r.read / 1e9,
                    loop.loads(), 100 * kTargetShare, share >= kTargetShare ? "" : " MISSED", r.rounds.c_str());
        results.push_back(r);
      }
    }
    for (const ThreadRounds& r : results) {
      if (r.threads == 1) {
        double cpu_bound = r.read_per_cpu_second / static_cast<double>(per_token);
        std::printf("prompt, 1 thread: %.2f tok/s = %.1fx generation (target >= 3x)\n", r.best.prompt_per_second,
                    r.best.prompt_per_second / r.best.generation_per_second);
        std::printf("1 thread per processor second (the speed on an idle core): generation %.2f tok/s = %.0f%% of "
                    "the bound %.2f tok/s, prompt %.2f tok/s = %.1fx generation\n",
                    r.best.generation_per_cpu_second, 100 * r.best.generation_per_cpu_second / cpu_bound, cpu_bound,
                    r.best.prompt_per_cpu_second, r.best.prompt_per_cpu_second / r.best.generation_per_cpu_second);
      }
      if (r.threads == cores) {
        std::printf("prompt, %d threads: %.2f tok/s = %.1fx generation (target >= 10x)\n", cores,
                    r.best.prompt_per_second, r.best.prompt_per_second / r.best.generation_per_second);
      }
    }
    print_side_costs(**model, thread_counts);
    // The read loop's buffer is gone: the peak from here on is the engine's own.
    reset_peak_rss();
    {
      ThreadPool pool(cores);
      measure(**model, pool, 256, 32);
    }
    uint64_t kv = static_cast<uint64_t>((*model)->hp.n_layer) * 2 * (256 + 32 + 8) * (*model)->hp.n_head_kv *
                  (*model)->hp.head_dim * 2;
    uint64_t resident = peak_resident_bytes();
    uint64_t allowed = (*model)->file_size + kv + (64ull << 20);
    std::printf("peak resident memory: %.0f MB, allowed %.0f MB (mapped model + KV cache + 64 MB); load average %s\n",
                resident / 1e6, allowed / 1e6, load_average().c_str());
  }
  return 0;
}
