// The forward pass's thread pool: every task of every run exactly once, and
// run() returning, over many short runs of changing sizes. Short runs of a
// few tiny tasks are where a worker still leaving one run meets the next.
#include "engine/model/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

namespace velto::engine_server {
namespace {

TEST(ThreadPool, RunsEveryTaskOnceAcrossManyShortRuns) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 200000;
  ThreadPool pool(kThreads);
  std::vector<std::atomic<int>> hits(64);
  int64_t wrong_runs = 0;
  // On a separate thread, so a pool that never finishes a run fails the
  // test instead of hanging it.
  auto runs = std::async(std::launch::async, [&] {
    for (int run = 0; run < kRuns; ++run) {
      int64_t count = 2 + run % 9;
      for (int64_t i = 0; i < count; ++i) hits[i].store(0, std::memory_order_relaxed);
      pool.run(count, [&](int64_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); });
      for (int64_t i = 0; i < count; ++i) {
        if (hits[i].load(std::memory_order_relaxed) != 1) {
          ++wrong_runs;
          break;
        }
      }
    }
  });
  if (runs.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // The stuck run cannot be abandoned (the pool and the future wait for it).
    std::fprintf(stderr, "a run of the pool never returned\n");
    std::_Exit(1);
  }
  runs.get();
  EXPECT_EQ(wrong_runs, 0) << "runs where a task ran twice or not at all";
}

// A pool made and dropped at once: its workers may first run after the stop,
// and must still see it rather than wait for a run that never comes.
TEST(ThreadPool, StopsWorkersThatStartAfterTheStop) {
  auto pools = std::async(std::launch::async, [] {
    for (int i = 0; i < 500; ++i) {
      ThreadPool pool(8);
      if (i % 2 == 0) pool.run(8, [](int64_t) {});
    }
  });
  if (pools.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "a dropped pool never stopped its workers\n");
    std::_Exit(1);
  }
  pools.get();
}

}  // namespace
}  // namespace velto::engine_server
