#include "net/async_http.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace velto::net {

namespace asio = boost::asio;

namespace {

// A parked coroutine: posts its resumption to the executor it runs on.
class ParkedWaiter {
 public:
  virtual ~ParkedWaiter() = default;
  virtual void resume() = 0;
};

template <typename Handler>
class ParkedHandler final : public ParkedWaiter {
 public:
  explicit ParkedHandler(Handler handler) : handler_(std::move(handler)) {}
  void resume() override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, std::move(handler_));
  }

 private:
  Handler handler_;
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
