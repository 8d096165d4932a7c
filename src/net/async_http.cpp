#include "net/async_http.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

namespace velto::net {

namespace asio = boost::asio;

namespace {

// A parked coroutine: posts its resumption to the executor it runs on. It
// counts as outstanding work there, as an Asio operation in flight does, so
// the executor's run() does not return while the coroutine waits.
class ParkedWaiter {
 public:
  virtual ~ParkedWaiter() = default;
  virtual void resume() = 0;
};

template <typename Handler>
class ParkedHandler final : public ParkedWaiter {
 public:
  explicit ParkedHandler(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}
  void resume() override { asio::post(work_, std::move(handler_)); }

 private:
  Handler handler_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

}  // namespace

// Hands the curl thread's "an event is waiting" to the one waiting coroutine;
// a wake that comes while nobody waits is remembered.
struct AsyncHttpStream::Waker {
  std::mutex mutex;
  bool pending = false;
  std::unique_ptr<ParkedWaiter> waiter;

  void wake() {
    std::unique_ptr<ParkedWaiter> parked;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (!waiter) {
        pending = true;
        return;
      }
      parked = std::move(waiter);
    }
    parked->resume();
  }
};

namespace {

// The wait's initiation. It holds only a raw pointer (the stream keeps the
// waker alive while its coroutine waits) and touches nothing of its own after
// handing the handler on: once handed on, the coroutine may resume on another
// thread and free this object.
struct ParkInitiation {
  AsyncHttpStream::Waker* waker;

  template <typename Handler>
  void operator()(Handler handler) const {
    auto parked = std::make_unique<ParkedHandler<Handler>>(std::move(handler));
    AsyncHttpStream::Waker* target = waker;
    std::unique_lock<std::mutex> hold(target->mutex);
    if (!target->pending) {
      target->waiter = std::move(parked);
      return;
    }
    target->pending = false;
    hold.unlock();
    parked->resume();  // posted: runs after this initiation has returned
  }
};

}  // namespace

AsyncHttpStream::AsyncHttpStream(HttpRequest request) : waker_(std::make_shared<Waker>()) {
  stream_ = HttpStream::start(std::move(request), [waker = waker_] { waker->wake(); });
}

AsyncHttpStream::~AsyncHttpStream() { stream_.reset(); }

asio::awaitable<HttpStream::Event> AsyncHttpStream::next() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(waker_->mutex);
      waker_->pending = false;
    }
    std::optional<HttpStream::Event> event = stream_->try_next();
    if (event) co_return std::move(*event);
    ParkInitiation initiation{waker_.get()};
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
  }
}

asio::awaitable<HttpStream::Event> AsyncHttpStream::next(std::chrono::steady_clock::time_point deadline,
                                                          core::CancelToken cancel) {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<Waker> waker = waker_;
  uint64_t hook = 0;
  if (cancel) hook = cancel->on_cancel([waker] { waker->wake(); });
  // A deadline centuries away is the same as none; keep clear of overflow.
  deadline = std::min(deadline, Clock::now() + std::chrono::hours(24 * 400));
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_at(deadline);
  timer.async_wait([waker](const boost::system::error_code& error) {
    if (!error) waker->wake();
  });
  HttpStream::Event result;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(waker->mutex);
      waker->pending = false;
    }
    if (cancel && cancel->cancelled()) {
      result.kind = HttpStream::EventKind::kCancelled;
      break;
    }
    std::optional<HttpStream::Event> event = stream_->try_next();
    if (event) {
      result = std::move(*event);
      break;
    }
    if (Clock::now() >= deadline) {
      result.kind = HttpStream::EventKind::kDeadline;
      break;
    }
    ParkInitiation initiation{waker.get()};
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
  }
  timer.cancel();
  if (cancel) cancel->forget(hook);
  co_return result;
}

void AsyncHttpStream::abort() { stream_->abort(); }

asio::awaitable<void> run_on_helper_thread(std::function<void()> work) {
  auto waker = std::make_shared<AsyncHttpStream::Waker>();
  // The coroutine stays parked (its frame, and what `work` refers to, alive)
  // until the thread has finished the work and woken it.
  std::thread([waker, work = std::move(work)] {
    work();
    waker->wake();
  }).detach();
  ParkInitiation initiation{waker.get()};
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
}

asio::awaitable<AsyncHttpOutcome> async_http_call(HttpRequest request) {
  AsyncHttpStream stream(std::move(request));
  AsyncHttpOutcome outcome;
  // Plain ifs: g++ 12 mishandles co_await inside switch statements.
  HttpStream::Event event;
  for (;;) {
    event = co_await stream.next();
    if (event.kind == HttpStream::EventKind::kHead) {
      outcome.head_received = true;
      outcome.response->head = std::move(event.head);
    } else if (event.kind == HttpStream::EventKind::kData) {
      outcome.response->body += event.data;
    } else if (event.kind == HttpStream::EventKind::kEnd) {
      break;
    } else if (event.kind == HttpStream::EventKind::kFailed) {
      outcome.response = std::unexpected(std::move(event.error));
      break;
    } else {
      outcome.response = core::fail(core::ErrorKind::kCancelled, "the transfer was stopped");
      break;
    }
  }
  co_return outcome;
}

}  // namespace velto::net
