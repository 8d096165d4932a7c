#include "engine/model/thread_pool.h"

#include <fstream>
#include <set>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velto::engine_server {
namespace {

inline void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

thread_local int this_thread_index = 0;

constexpr int kSpinRounds = 20000;
// The caller's wait for the last tasks: a worker the system has preempted
// holds its task until it runs again, so after a short spin the caller gives
// its processor away instead of spinning against it.
constexpr int kFinishSpinRounds = 2000;

}  // namespace

ThreadPool::ThreadPool(int threads) {
  // Each worker starts from the generation the pool had when it was made:
  // one the system starts late then still sees every run and the stop made since.
  uint32_t start = generation_.load();
  for (int i = 1; i < threads; ++i) {
    workers_.emplace_back([this, start, i] {
      this_thread_index = i;
      worker_loop(start);
    });
  }
}

ThreadPool::~ThreadPool() {
  stopping_.store(true);
  generation_.fetch_add(1);
  generation_.notify_all();
  for (auto& worker : workers_) worker.join();
}

int ThreadPool::current_thread() { return this_thread_index; }

void ThreadPool::work_on(uint32_t generation) {
  for (;;) {
    uint64_t slot = next_.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(slot >> 32) != generation) return;
    int64_t index = static_cast<int64_t>(slot & 0xFFFFFFFFu);
    // The count is read with its run's generation: a worker leaving a run
    // whose tasks are all taken may already see the next run's count, and
    // must not take that as room for one more task of its own run.
    uint64_t job = job_.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(job >> 32) != generation) return;
    int64_t count = static_cast<int64_t>(job & 0xFFFFFFFFu);
    const auto* task = task_.load(std::memory_order_relaxed);
    if (index >= count) return;
    if (!next_.compare_exchange_weak(slot, slot + 1, std::memory_order_acq_rel)) continue;
    (*task)(index);
    done_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void ThreadPool::run(int64_t count, TaskRef task) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  ++hand_offs_;
  uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  task_.store(&task, std::memory_order_relaxed);
  job_.store(static_cast<uint64_t>(generation) << 32 | static_cast<uint64_t>(count), std::memory_order_release);
  done_.store(0, std::memory_order_relaxed);
  next_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
  generation_.store(generation, std::memory_order_release);
  generation_.notify_all();
  work_on(generation);
  // Wait for the tasks, not for the workers: a worker that wakes late finds nothing to do.
  for (int spins = 0; done_.load(std::memory_order_acquire) != count; ++spins) {
    if (spins < kFinishSpinRounds) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }
}

void ThreadPool::worker_loop(uint32_t seen) {
  for (;;) {
    int spins = 0;
    uint32_t current;
    while ((current = generation_.load(std::memory_order_acquire)) == seen) {
      if (++spins < kSpinRounds) {
        cpu_relax();
      } else {
        generation_.wait(seen);
      }
    }
    seen = current;
    if (stopping_.load()) return;
    work_on(current);
  }
}

int physical_core_count() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string line, physical, core;
  while (std::getline(cpuinfo, line)) {
    auto value = [&] { return line.substr(line.find(':') + 1); };
    if (line.rfind("physical id", 0) == 0) physical = value();
    if (line.rfind("core id", 0) == 0) {
      core = value();
      cores.emplace(physical, core);
    }
  }
  if (!cores.empty()) return static_cast<int>(cores.size());
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : static_cast<int>(hardware);
}

}  // namespace velto::engine_server
