// The loopback HTTP client: HTTP/1.1 exchanges with plain-http servers on
// this machine (127.0.0.0/8, [::1], "localhost"), run with Boost.Beast on the
// caller's io_context instead of the curl thread, so a coroutine that talks
// to a local backend never waits for another thread to be scheduled.
//
//   loopback_client_serves  whether a request is one this client carries
//                           exactly as curl would (see below); every other
//                           request belongs to curl
//   LoopbackHttpPool        the keep-alive connections, per "host:port"
//   LoopbackExchange        one request and its answer, read event by event
//                           (HttpStream's events: head, body pieces as they
//                           arrive, then end or failure, repeated after that)
//
// Requests it serves: scheme http, a loopback host, no user name or password,
// no proxy, no fixed host mapping, and no "accept-encoding" header of the
// caller's (curl would decode what such a header asks for; without one both
// clients get the body as the server sends it uncompressed).
//
// Time limits as curl reads them: connect_timeout bounds each connection
// attempt, total_timeout the whole exchange (kNoTimeLimit: none). Headers are
// checked as http_call checks them, and fail before anything is sent.
//
// Connections: a request with reuse_connection takes an idle connection to
// the same host and port when there is one and leaves its own behind after a
// complete keep-alive answer; a reused connection that the server closed
// meanwhile (nothing at all read back) is replaced by a fresh one once. Every
// other request uses a connection of its own and closes it.
//
// I/O: a request is written to the socket at once and body bytes already
// received are read without waiting; only what the socket cannot do yet goes
// through the io_context (each trip there costs a hand-over between threads).
//
// Deadlines: the pool watches the whole-exchange limits of all its exchanges
// with one timer, set for the earliest of them, so an exchange arms and
// cancels no timer of its own (only a connect limit gets one, and only while
// a new connection is made).
//
// Threads: all steps of an exchange run on one serialised executor, where a
// passed deadline is handled too: the first caller's own when that is a
// strand (as on the server's connections; no hop then), else a strand of the
// exchange's own. next() may be awaited from any coroutine, one at a time.
// Dropping an exchange before its end closes its connection.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/async_http.h"
#include "net/http_client.h"

namespace velto::net {

// Where a served request goes: the pool's key ("host:port"), the addresses
// to try in turn, and what the request line and Host header carry.
struct LoopbackTarget {
  std::string key;
  std::string host_text;
  std::string host_header;
  uint16_t port = 80;
  std::vector<boost::asio::ip::address> addresses;
  std::string path_and_query;
};

// Targets are shared, not copied: a pool hands the same one to every
// exchange with that address.
using SharedLoopbackTarget = std::shared_ptr<const LoopbackTarget>;

// The target when the loopback client serves the request, else nothing.
std::optional<LoopbackTarget> loopback_target_for(const HttpRequest& request);
inline bool loopback_client_serves(const HttpRequest& request) { return loopback_target_for(request).has_value(); }

struct LoopbackConnection;
class LoopbackExchangeState;

// An exchange's whole-exchange limit while its pool watches it: linked into
// the pool's list, without an allocation of its own.
struct LoopbackDeadline {
  std::chrono::steady_clock::time_point when;
  LoopbackExchangeState* owner = nullptr;
  LoopbackDeadline* prev = nullptr;
  LoopbackDeadline* next = nullptr;
  bool linked = false;  // guarded by the pool's deadline lock
};

class LoopbackHttpPool : public std::enable_shared_from_this<LoopbackHttpPool> {
 public:
  explicit LoopbackHttpPool(boost::asio::io_context& io, std::size_t max_idle_per_host = 64);
  ~LoopbackHttpPool();
  LoopbackHttpPool(const LoopbackHttpPool&) = delete;
  LoopbackHttpPool& operator=(const LoopbackHttpPool&) = delete;

  boost::asio::io_context& io() { return io_; }
  // Idle connections kept for later requests, over all hosts.
  std::size_t idle_count() const;

  // loopback_target_for(request), remembered per address (the same few
  // upstream addresses are asked again and again); null when the loopback
  // client does not serve the request.
  SharedLoopbackTarget target_for(const HttpRequest& request);

  // Internal to the exchanges.
  std::unique_ptr<LoopbackConnection> take(const std::string& key);
  void give_back(const std::string& key, std::unique_ptr<LoopbackConnection> connection);
  // Tells deadline.owner once deadline.when has come, unless the exchange
  // leaves the watch first. REQUIRES: `deadline` stays put until it leaves.
  void watch_deadline(LoopbackDeadline& deadline);
  void leave_watch(LoopbackDeadline& deadline);

 private:
  // REQUIRES: deadlines_mutex_ held.
  void arm_watch(std::chrono::steady_clock::time_point when);
  void deadlines_due();

  boost::asio::io_context& io_;
  std::size_t max_idle_per_host_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<LoopbackConnection>>> idle_;
  std::mutex targets_mutex_;
  std::unordered_map<std::string, SharedLoopbackTarget> targets_;
  std::mutex deadlines_mutex_;
  LoopbackDeadline* watched_ = nullptr;  // a list, in no particular order
  boost::asio::steady_timer watch_timer_;
  std::chrono::steady_clock::time_point watch_armed_for_ = std::chrono::steady_clock::time_point::max();
};

// One whole exchange, as LoopbackExchange::collect gives it, in one
// coroutine frame. `target` is loopback_target_for(request).
boost::asio::awaitable<AsyncHttpOutcome> loopback_call(std::shared_ptr<LoopbackHttpPool> pool, HttpRequest request,
                                                       SharedLoopbackTarget target);

class LoopbackExchange {
 public:
  // `target` is loopback_target_for(request).
  LoopbackExchange(std::shared_ptr<LoopbackHttpPool> pool, HttpRequest request, SharedLoopbackTarget target);
  ~LoopbackExchange();
  LoopbackExchange(const LoopbackExchange&) = delete;
  LoopbackExchange& operator=(const LoopbackExchange&) = delete;

  boost::asio::awaitable<HttpStream::Event> next();
  // The whole exchange in one go (the same outcome async_http_call gives).
  boost::asio::awaitable<AsyncHttpOutcome> collect();

 private:
  std::shared_ptr<LoopbackExchangeState> state_;
};

}  // namespace velto::net
