// Runtime: the program's asynchronous runtime. One io_context run by a small
// pool of threads (async commands, HTTP servers, timers) and a separate pool
// for blocking work (children, probes, file scans), so blocking calls never
// stall the io threads.
//
// Thread safety: io() and blocking() may be used from any thread. stop() ends
// both pools and joins their threads; it is idempotent. Work still queued or
// suspended then is discarded when the runtime is destroyed, and commands
// among it end unanswered by design: nobody waits for them any more.
#pragma once

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace velto::core {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return *io_; }
  boost::asio::thread_pool& blocking() { return *blocking_; }

  void stop();

 private:
  // Optional only so that the destructor can discard their pending work
  // while dropped commands are expected.
  std::optional<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::optional<boost::asio::thread_pool> blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace velto::core
