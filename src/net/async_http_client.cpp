/*
 * Each request takes one of two routes, chosen by whether the pool's target_for finds a target for
 * it: the pooled loopback exchange if so, curl otherwise. The two readers adapt those exchanges to
 * AsyncHttpReader, so the route stays hidden from the caller. Loopback work shares the pool by
 * shared_ptr.
 */
#include "net/async_http_client.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "net/loopback_http.h"

namespace velto::net {

namespace asio = boost::asio;

namespace {

class CurlReader final : public AsyncHttpReader {
 public:
  explicit CurlReader(HttpRequest request) : stream_(std::move(request)) {}
  asio::awaitable<HttpStream::Event> next() override { return stream_.next(); }

 private:
  AsyncHttpStream stream_;
};

class LoopbackReader final : public AsyncHttpReader {
 public:
  LoopbackReader(std::shared_ptr<LoopbackHttpPool> pool, HttpRequest request, SharedLoopbackTarget target)
      : exchange_(std::move(pool), std::move(request), std::move(target)) {}
  asio::awaitable<HttpStream::Event> next() override { return exchange_.next(); }

 private:
  LoopbackExchange exchange_;
};

}  // namespace

AsyncHttpClient::AsyncHttpClient(asio::io_context& io) : loopback_(std::make_shared<LoopbackHttpPool>(io)) {}

// The pool must not be null: open, call and idle_loopback_connections use it without a check.
AsyncHttpClient::AsyncHttpClient(std::shared_ptr<LoopbackHttpPool> pool) : loopback_(std::move(pool)) {}

AsyncHttpClient::~AsyncHttpClient() = default;

std::unique_ptr<AsyncHttpReader> AsyncHttpClient::open(HttpRequest request) {
  if (auto target = loopback_->target_for(request)) {
    return std::make_unique<LoopbackReader>(loopback_, std::move(request), std::move(target));
  }
  return std::make_unique<CurlReader>(std::move(request));
}

// This is a plain function that returns an awaitable, so the route is picked when it is called,
// not when the result is awaited. target_for reads the request before it is moved on.
asio::awaitable<AsyncHttpOutcome> AsyncHttpClient::call(HttpRequest request) {
  if (auto target = loopback_->target_for(request)) {
    return loopback_call(loopback_, std::move(request), std::move(target));
  }
  return async_http_call(std::move(request));
}

std::size_t AsyncHttpClient::idle_loopback_connections() const { return loopback_->idle_count(); }

}  // namespace velto::net
