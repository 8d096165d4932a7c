#include "core/cancel_registry.h"

#include <algorithm>
#include <vector>

namespace velto::core {

void CancelSignal::cancel() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (cancelled_.exchange(true)) return;
  // Run under the lock so forget() can promise that a waker is done.
  for (auto& [handle, waker] : wakers_) waker();
  wakers_.clear();
}

// Lock-free so that waiters may test it under their own locks.
bool CancelSignal::cancelled() const { return cancelled_.load(); }

uint64_t CancelSignal::on_cancel(Waker waker) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!cancelled_) {
      uint64_t handle = next_handle_++;
      wakers_.emplace(handle, std::move(waker));
      return handle;
    }
  }
  waker();
  return 0;
}

void CancelSignal::forget(uint64_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  wakers_.erase(handle);
}

CancelGuard::CancelGuard(std::shared_ptr<CancelRegistry> registry, std::string id,
                         CancelToken token)
    : registry_(std::move(registry)), id_(std::move(id)), token_(std::move(token)) {}

CancelGuard::~CancelGuard() { registry_->release(id_, token_); }

std::shared_ptr<CancelRegistry> CancelRegistry::create(Clock clock) {
  return std::shared_ptr<CancelRegistry>(new CancelRegistry(std::move(clock)));
}

CancelRegistry::CancelRegistry(Clock clock) : clock_(std::move(clock)) {}

CancelRegistry::PendingSince CancelRegistry::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void prune_pending_cancels(CancelRegistry::Map& map, CancelRegistry::PendingSince now) {
  std::erase_if(map, [now](const auto& item) {
    const auto* since = std::get_if<CancelRegistry::PendingSince>(&item.second);
    if (since == nullptr) return false;
    auto age = std::max(now - *since, CancelRegistry::PendingSince::duration::zero());
    return age > CancelRegistry::kPendingLifetime;
  });
}

std::unique_ptr<CancelGuard> CancelRegistry::register_cancellable(const std::string& id) {
  CancelToken token = make_cancel_token();
  CancelToken superseded;
  bool cancelled_first = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    prune_pending_cancels(map_, now());
    auto found = map_.find(id);
    if (found != map_.end()) {
      if (auto* older = std::get_if<CancelToken>(&found->second)) {
        superseded = *older;
      } else {
        cancelled_first = true;
      }
    }
    map_[id] = token;
    // Signals are cancelled under the lock so a racing cancel_by_id cannot
    // observe the entry before its state is settled.
    if (superseded) superseded->cancel();
    if (cancelled_first) token->cancel();
  }
  return std::make_unique<CancelGuard>(shared_from_this(), id, token);
}

void CancelRegistry::cancel_by_id(const std::string& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto at = now();
  prune_pending_cancels(map_, at);
  auto found = map_.find(id);
  if (found != map_.end()) {
    if (auto* live = std::get_if<CancelToken>(&found->second)) {
      (*live)->cancel();
      return;
    }
  }
  if (map_.size() >= kEvictAt) {
    std::vector<std::pair<PendingSince, std::string>> pending;
    for (const auto& [key, entry] : map_) {
      if (const auto* since = std::get_if<PendingSince>(&entry)) pending.emplace_back(*since, key);
    }
    std::sort(pending.begin(), pending.end());
    size_t excess = map_.size() - kEvictDownTo;
    size_t remove = std::min(excess, pending.size());
    for (size_t i = 0; i < remove; ++i) map_.erase(pending[i].second);
  }
  map_[id] = at;
}

void CancelRegistry::release(const std::string& id, const CancelToken& own) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = map_.find(id);
  if (found == map_.end()) return;
  const auto* live = std::get_if<CancelToken>(&found->second);
  if (live != nullptr && *live == own) map_.erase(found);
}

size_t CancelRegistry::size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return map_.size();
}

size_t CancelRegistry::live_count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::count_if(map_.begin(), map_.end(),
                       [](const auto& item) { return std::holds_alternative<CancelToken>(item.second); });
}

}  // namespace velto::core
