// DeskWorker: the computer control worker. One thread ("kh-computer") runs
// one-shot jobs strictly in the order they were sent; each caller blocks on
// its own reply. The sending lock is held only for the send.
//
// A job that throws answers its caller "The computer control task ended
// unexpectedly. Try again." and the worker goes on with the next job. A worker
// that failed to start, or has ended, answers "The computer control worker is
// not running. ..." at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "core/result.h"

namespace velto::platform {

class DeskWorker {
 public:
  // Starts the thread; `start_thread` false builds a worker that never ran
  // (the failed-start state, for tests).
  explicit DeskWorker(bool start_thread = true);
  ~DeskWorker();
  DeskWorker(const DeskWorker&) = delete;
  DeskWorker& operator=(const DeskWorker&) = delete;

  bool running() const;

  // Runs `job` on the worker and answers its result.
  template <typename T>
  core::Result<T> run(std::function<core::Result<T>()> job) {
    auto promise = std::make_shared<std::promise<core::Result<T>>>();
    auto future = promise->get_future();
    bool sent = send([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        promise->set_value(core::fail(core::ErrorKind::kOther, task_ended_text()));
      }
    });
    if (!sent) return core::fail(core::ErrorKind::kOther, not_running_text());
    try {
      return future.get();
    } catch (const std::future_error&) {
      return core::fail(core::ErrorKind::kOther, not_running_text());
    }
  }

  // Sends `job` without waiting for it; false when the worker is not
  // running. A job that throws is dropped, as one with a reply would be.
  bool post(std::function<void()> job);

  // Ends the thread after the jobs already sent (tests: the "worker has
  // ended" state). Later sends fail.
  void shut_down();

 private:
  static const char* task_ended_text();
  static const char* not_running_text();
  bool send(std::function<void()> job);

  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
  };
  std::shared_ptr<Queue> queue_;
  bool started_ = false;
};

}  // namespace velto::platform
