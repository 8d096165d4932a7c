// Cancellation by an id the interface chose.
//
// CancelSignal is a one-way flag with wake-up: it starts un-cancelled, anyone
// holding it may cancel it any number of times, and cancelling runs every
// waker registered with on_cancel (at once for a waker added afterwards).
//
// CancelRegistry maps an id to the signal of a running operation, or to the
// moment a cancel arrived for an id that was not running yet ("pending
// cancel"), so that the operation still starts cancelled when it registers
// shortly after. Pending cancels live 30 s; when a cancel finds 4096 or more
// entries, the oldest pending cancels are evicted down to 3685 entries before
// the new one is added. Live entries are never pruned or evicted.
//
// register_cancellable hands back a CancelGuard; dropping it removes the id's
// entry, but only while that entry still holds the guard's own signal, so an
// operation that was superseded by a newer one under the same id never
// removes the newer operation's entry.
//
// Thread safety: every function may be called from any thread; the registry's
// lock is held only for a few map steps and wakers run outside of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/guarded.h"

namespace velto::core {

class CancelSignal {
 public:
  using Waker = std::function<void()>;

  void cancel();
  bool cancelled() const;
  // Registers a waker; runs it at once (on this thread) when already cancelled.
  // The handle removes it again with forget(); once forget() returns the waker
  // is not running and never will. Wakers run under the signal's own lock and
  // must not call back into the signal.
  uint64_t on_cancel(Waker waker);
  void forget(uint64_t handle);

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  uint64_t next_handle_ = 1;
  std::map<uint64_t, Waker> wakers_;
};

using CancelToken = std::shared_ptr<CancelSignal>;

inline CancelToken make_cancel_token() { return std::make_shared<CancelSignal>(); }

class CancelRegistry;

// Held by a running operation; dropping it removes the operation's own entry.
class CancelGuard {
 public:
  CancelGuard(std::shared_ptr<CancelRegistry> registry, std::string id, CancelToken token);
  ~CancelGuard();
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

  const CancelToken& token() const { return token_; }
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<CancelRegistry> registry_;
  std::string id_;
  CancelToken token_;
};

class CancelRegistry : public std::enable_shared_from_this<CancelRegistry> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using PendingSince = std::chrono::steady_clock::time_point;
  using Entry = std::variant<CancelToken, PendingSince>;
  using Map = std::unordered_map<std::string, Entry>;

  static constexpr std::chrono::seconds kPendingLifetime{30};
  static constexpr size_t kEvictAt = 4096;
  static constexpr size_t kEvictDownTo = 3685;

  // `clock` is the monotonic clock; tests pass their own.
  static std::shared_ptr<CancelRegistry> create(Clock clock = {});

  std::unique_ptr<CancelGuard> register_cancellable(const std::string& id);
  void cancel_by_id(const std::string& id);

  size_t size();
  size_t live_count();

  // Used by CancelGuard only.
  void release(const std::string& id, const CancelToken& own);

 private:
  explicit CancelRegistry(Clock clock);
  PendingSince now() const;

  Clock clock_;
  std::mutex mutex_;
  Map map_;
};

using SharedCancelRegistry = std::shared_ptr<CancelRegistry>;

// Removes every pending cancel older than 30 s from a locked map; an entry of
// exactly 30 s stays, a negative age counts as zero, live entries stay.
void prune_pending_cancels(CancelRegistry::Map& map, CancelRegistry::PendingSince now);

inline std::unique_ptr<CancelGuard> register_cancellable(CancelRegistry& registry,
                                                         const std::string& id) {
  return registry.register_cancellable(id);
}
inline void cancel_by_id(CancelRegistry& registry, const std::string& id) {
  registry.cancel_by_id(id);
}

// Cancel tokens by the id the interface chose (a pull's model name).
using CancelMap = std::unordered_map<std::string, CancelToken>;

inline SharedGuarded<CancelMap> new_shared_map() { return make_shared_guarded(CancelMap{}); }

}  // namespace velto::core
