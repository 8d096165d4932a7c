/*
 * Starts the io threads and the blocking pool and ends them in order: stop() joins the threads of
 * both, and only then does the destructor discard what is still pending.
 */
#include "core/runtime.h"

#include <algorithm>

#include "core/call_record.h"

namespace velto::core {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : io_(std::in_place), work_(boost::asio::make_work_guard(*io_)), blocking_(std::in_place, blocking_threads) {
  // hardware_concurrency may answer 0, which the clamp turns into 2; 16 cores give 4.
  if (io_threads == 0) io_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  threads_.reserve(io_threads);
  for (unsigned i = 0; i < io_threads; ++i) {
    threads_.emplace_back([this] { io_->run(); });
  }
}

Runtime::~Runtime() {
  stop();
  // Must be alive during both resets, because they destroy the pending work.
  ExpectDroppedCalls discarding;
  blocking_.reset();
  io_.reset();
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  blocking_->stop();
  blocking_->join();
}

}  // namespace velto::core
