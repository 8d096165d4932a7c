// A persistent pool of worker threads for the forward pass. run() hands out
// task indices 0..count-1 to the workers and the calling thread, and returns
// when every task is done. Workers spin briefly between jobs (a token's
// matrix products follow each other closely) and then sleep; the caller
// waiting for the last tasks spins briefly and then yields its processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

namespace velto::engine_server {

// A non-owning reference to a callable taking a task index: handing the
// pool a lambda never allocates, whatever the lambda captures.
class TaskRef {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TaskRef>)
  TaskRef(const F& task)  // NOLINT: implicit, so lambdas pass straight in
      : object_(&task), call_([](const void* object, int64_t i) { (*static_cast<const F*>(object))(i); }) {}
  void operator()(int64_t i) const { call_(object_, i); }

 private:
  const void* object_;
  void (*call_)(const void*, int64_t);
};

class ThreadPool {
 public:
  explicit ThreadPool(int threads);  // threads in total, the caller included
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs task(i) for every i in [0, count). Not reentrant; one caller at a time.
  // The callable must outlive the call (a temporary lambda does).
  void run(int64_t count, TaskRef task);
  // The calling thread's place in its pool: 1.. for the workers, 0 for any
  // other thread (a caller of run()).
  static int current_thread();
  // How many runs so far went to the workers (the others ran on the caller alone).
  uint64_t hand_offs() const { return hand_offs_; }

 private:
  // `seen`: the generation the pool had when the worker was made.
  void worker_loop(uint32_t seen);

  void work_on(uint32_t generation);

  std::vector<std::thread> workers_;
  std::atomic<uint32_t> generation_{0};
  // The generation in the high 32 bits and the next task index in the low
  // ones, so a worker that wakes late can never take a task of a later run.
  std::atomic<uint64_t> next_{0};
  std::atomic<int64_t> done_{0};
  std::atomic<bool> stopping_{false};
  // The run's generation in the high 32 bits and its task count in the low ones.
  std::atomic<uint64_t> job_{0};
  std::atomic<const TaskRef*> task_{nullptr};
  uint64_t hand_offs_ = 0;  // the caller's own count
};

// The number of physical cores (the default thread count).
int physical_core_count();

}  // namespace velto::engine_server
