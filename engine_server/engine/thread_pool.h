// A persistent pool of worker threads for the forward pass. run() hands out
// task indices 0..count-1 to the workers and the calling thread, and returns
// when every task is done. Workers spin briefly between jobs (a token's
// matrix products follow each other closely) and then sleep; the caller
// waiting for the last tasks spins briefly and then yields its processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace velto::engine_server {

class ThreadPool {
 public:
  explicit ThreadPool(int threads);  // threads in total, the caller included
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs task(i) for every i in [0, count). Not reentrant; one caller at a time.
  void run(int64_t count, const std::function<void(int64_t)>& task);

 private:
  void worker_loop();

  void work_on(uint32_t generation);

  std::vector<std::thread> workers_;
  std::atomic<uint32_t> generation_{0};
  // The generation in the high 32 bits and the next task index in the low
  // ones, so a worker that wakes late can never take a task of a later run.
  std::atomic<uint64_t> next_{0};
  std::atomic<int64_t> done_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> count_{0};
  std::atomic<const std::function<void(int64_t)>*> task_{nullptr};
};

// The number of physical cores (the default thread count).
int physical_core_count();

}  // namespace velto::engine_server
