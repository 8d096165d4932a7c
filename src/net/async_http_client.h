// AsyncHttpClient: the client a server's handlers share for talking to their
// upstreams from coroutines. Requests that the loopback client serves
// (net/loopback_http.h: plain http to this machine) run on the io threads with
// a pool of keep-alive connections, the client's own or one it was given (so
// that short-lived clients built per request still reuse connections); every
// other request goes to the curl multi thread (net/async_http.h). Either way
// the caller sees the same events and outcomes.
//
//   open   one exchange read event by event (head, body pieces as they
//          arrive, end or failure)
//   call   one whole exchange
//
// Thread safety: open and call may be used from any coroutine at once; one
// reader is used by one coroutine at a time. The client's idle connections
// close when its pool, the client and every exchange started through it are
// gone.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "net/async_http.h"
#include "net/http_client.h"

namespace velto::net {

class LoopbackHttpPool;

class AsyncHttpReader {
 public:
  virtual ~AsyncHttpReader() = default;
  // The next event: kHead, kData, then kEnd or kFailed (repeated after that).
  virtual boost::asio::awaitable<HttpStream::Event> next() = 0;
};

class AsyncHttpClient {
 public:
  explicit AsyncHttpClient(boost::asio::io_context& io);
  // A client whose loopback requests take and leave connections in `pool`.
  explicit AsyncHttpClient(std::shared_ptr<LoopbackHttpPool> pool);
  ~AsyncHttpClient();
  AsyncHttpClient(const AsyncHttpClient&) = delete;
  AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

  std::unique_ptr<AsyncHttpReader> open(HttpRequest request);
  boost::asio::awaitable<AsyncHttpOutcome> call(HttpRequest request);

  // Idle keep-alive connections to loopback servers held right now.
  std::size_t idle_loopback_connections() const;

 private:
  std::shared_ptr<LoopbackHttpPool> loopback_;
};

}  // namespace velto::net
