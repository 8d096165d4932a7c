// AsyncHttpStream: one HttpStream transfer read from a coroutine. The
// transfer runs on the curl multi thread (net/curl_multi_driver.h); next()
// suspends the coroutine until the next event arrives, so no io thread ever
// waits. The coroutine is always resumed through its own executor (posted,
// never run inline on the curl thread nor from inside the wait's initiation).
//
// One coroutine uses a stream at a time. Dropping the stream aborts the
// transfer without waiting for the curl thread.
//
// run_on_helper_thread: runs one blocking step (a name lookup) on a thread of
// its own and resumes the coroutine through its executor once it is done, so
// a coroutine on the io threads never blocks for it.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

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
  // The same, or kDeadline once `deadline` passed, or kCancelled when
  // `cancel` (may be null) is or becomes cancelled first.
  boost::asio::awaitable<HttpStream::Event> next(std::chrono::steady_clock::time_point deadline,
                                                 core::CancelToken cancel);
  // Drops the connection; the reader gets a kFailed event of kind kCancelled.
  void abort();

  struct Waker;

 private:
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

boost::asio::awaitable<void> run_on_helper_thread(std::function<void()> work);

}  // namespace velto::net
