#include "core/async_lock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velto::core {

namespace asio = boost::asio;

struct AsyncLock::Waiter {
  explicit Waiter(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  bool granted = false;  // under the lock's mutex
};

std::optional<AsyncLock::Permit> AsyncLock::try_acquire() {
  std::lock_guard hold(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Permit(shared_from_this());
}

asio::awaitable<std::optional<AsyncLock::Permit>> AsyncLock::acquire_for(std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(executor);
  {
    std::lock_guard hold(mutex_);
    if (!held_) {
      held_ = true;
      co_return Permit(shared_from_this());
    }
    waiter->timer.expires_after(timeout);
    waiters_.push_back(waiter);
  }
  boost::system::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard hold(mutex_);
  if (waiter->granted) co_return Permit(shared_from_this());
  std::erase(waiters_, waiter);
  co_return std::nullopt;
}

void AsyncLock::hand_on() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard hold(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;  // the permit passes on without ever being free
  }
  // The timer belongs to the waiter's executor; cancel it there.
  asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace velto::core
