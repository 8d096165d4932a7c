// AsyncHttpStream: one HttpStream transfer read from a coroutine. The
// transfer runs on its own thread as HttpStream does; next() suspends the
// coroutine until the next event arrives, so no io thread ever waits.
//
// One coroutine uses a stream at a time. Dropping the stream aborts the
// transfer (the join that follows is short: the transfer thread is woken).
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "net/http_client.h"

namespace velto::net {

class AsyncHttpStream {
 public:
  explicit AsyncHttpStream(HttpRequest request);
  ~AsyncHttpStream();
  AsyncHttpStream(const AsyncHttpStream&) = delete;
  AsyncHttpStream& operator=(const AsyncHttpStream&) = delete;

  // The next event: kHead, kData, then kEnd or kFailed (repeated after that).
  boost::asio::awaitable<HttpStream::Event> next();

 private:
  struct Waker;
  std::shared_ptr<Waker> waker_;
  std::unique_ptr<HttpStream> stream_;
};

// A whole exchange read in a coroutine: the answer, or the failure of the
// request or of the body (`head_received` tells which of the two failed).
struct AsyncHttpOutcome {
  core::Result<HttpResponse> response = HttpResponse();
  bool head_received = false;
};
boost::asio::awaitable<AsyncHttpOutcome> async_http_call(HttpRequest request);

}  // namespace velto::net
