#include "net/async_http.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velto::net {

namespace asio = boost::asio;

// Hands the transfer thread's "something arrived" to the one waiting
// coroutine: a wake that comes while nobody waits is remembered.
struct AsyncHttpStream::Waker {
  std::mutex mutex;
  bool pending = false;
  std::move_only_function<void()> waiter;

  void wake() {
    std::move_only_function<void()> resume;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (!waiter) {
        pending = true;
        return;
      }
      resume = std::move(waiter);
      waiter = nullptr;
    }
    resume();
  }
};

AsyncHttpStream::AsyncHttpStream(HttpRequest request) : waker_(std::make_shared<Waker>()) {
  stream_ = HttpStream::start(std::move(request));
  stream_->set_ready_callback([waker = waker_] { waker->wake(); });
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
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        // A raw pointer: Boost 1.74 runs this initiation inside a helper
        // coroutine whose captures g++ 12 may destroy twice; the stream keeps
        // the waker alive while this coroutine waits.
        [waker = waker_.get()](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          std::move_only_function<void()> resume = [handler = std::move(handler), executor]() mutable {
            asio::post(executor, std::move(handler));
          };
          std::unique_lock<std::mutex> hold(waker->mutex);
          if (waker->pending) {
            waker->pending = false;
            hold.unlock();
            resume();
            return;
          }
          waker->waiter = std::move(resume);
        },
        asio::use_awaitable);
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
