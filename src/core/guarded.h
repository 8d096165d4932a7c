// Guarded<T>: a value with its own mutex; the only way to reach the value is
// through a lock. SharedGuarded<T> is the reference-counted form, cloned into
// worker threads and tasks that outlive a single command.
//
// Thread safety: every member function is safe to call from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace velto::core {

template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    T& get() { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(mutex_, value_); }

  // A copy of the value taken under the lock.
  T snapshot() {
    std::lock_guard<std::mutex> hold(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> hold(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

template <typename T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;

template <typename T>
SharedGuarded<T> make_shared_guarded(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_shared_flag(bool value = false) {
  return std::make_shared<std::atomic<bool>>(value);
}

}  // namespace velto::core
