// AsyncLock: a lock with one permit for coroutines on the shared runtime.
// A waiter suspends instead of blocking its io thread, and may give up after
// a time-out. Permits go to waiters in the order they began to wait.
//
// Thread safety: every member is safe from any thread. A Permit releases the
// lock when it is destroyed (or release() is called), on any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace velto::core {

class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto lock = std::exchange(lock_, nullptr)) lock->hand_on();
    }
    bool held() const { return lock_ != nullptr; }

   private:
    std::shared_ptr<AsyncLock> lock_;
  };

  static std::shared_ptr<AsyncLock> create() { return std::shared_ptr<AsyncLock>(new AsyncLock()); }

  // The permit when it is free at this instant; never waits.
  std::optional<Permit> try_acquire();
  // Waits at most `timeout` for the permit; nothing on time-out.
  boost::asio::awaitable<std::optional<Permit>> acquire_for(std::chrono::milliseconds timeout);

 private:
  struct Waiter;
  AsyncLock() = default;
  void hand_on();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velto::core
