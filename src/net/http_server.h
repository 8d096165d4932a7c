// HttpServer: the one HTTP/1.1 + WebSocket server core every listener of the
// program is built on (browser host, local API, remote access).
//
// The server accepts on one address and port, reads requests with keep-alive,
// and hands each to the Handler coroutine with an HttpExchange. The handler
// answers once: a whole response, a chunked stream, or a WebSocket upgrade.
// A handler that answers nothing gets a 500 sent for it.
//
// HEAD: the handler answers as for GET and only the headers are sent,
// Content-Length included; write_chunk answers false at once.
//
// Refused before any handler runs, with the connection closed after the
// answer: a request head over the parser's limit (431) and a request with
// more than one Host header (400).
//
// Body limits apply to the bytes read, whatever the framing (a chunked body
// is cut at the limit like one with a Content-Length). Bodies over the limit:
// by default the server answers 413 itself and closes.
// With ServerOptions::hand_oversized_bodies the handler gets such a request
// with an empty body and body_too_large() set, so it can shape the answer
// (the connection still closes after it). "Expect: 100-continue" is honoured.
//
// Owners (ServerOptions::request_owner): a connection whose request names an
// owner (the remote server: the paired device whose session it carries)
// belongs to it from then on; other connections are guests. Guests wait at
// most guest_idle_timeout for a request; when the connection cap is reached,
// a new connection closes a guest (the oldest of the peer that holds the most
// guests) instead of being refused, so a crowd of guests never keeps an
// owner's request out, and a peer holding few connections, such as a phone
// about to pair, keeps them while another holds more. Owned connections are
// never closed to make room; close_connections_of closes them.
//
// Threads: every connection runs on its own strand of the io_context given to
// start(); the handler runs there too. WebSocketSession::send may be called
// from any thread. stop() and close_listener() close the listener; requests
// in progress finish, and kept-alive connections close after them.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Beast 1.74 speaks boost::string_view; the rest of the program std::string_view.
inline std::string_view to_std(beast::string_view text) { return {text.data(), text.size()}; }

// Builds a response with a body and a content type.
Response make_response(http::status status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  explicit WebSocketSession(beast::websocket::stream<beast::tcp_stream> stream);

  // The next text or binary message; nothing once the peer closed or failed.
  asio::awaitable<std::optional<std::string>> read();
  // Whether the message read() answered last was a binary one.
  bool last_was_binary() const { return last_binary_; }
  // The largest message read() accepts; a bigger one ends the session.
  void set_read_limit(std::size_t bytes) { stream_.read_message_max(bytes); }
  // Queues one text message. Safe from any thread; messages keep their order.
  void send(std::string text);
  // Queues one binary message, in order with the text ones. Safe from any thread.
  void send_binary(std::string bytes);
  // Queues a ping or a pong with this payload (at most 125 bytes), in order
  // with the messages. Safe from any thread.
  void send_ping(std::string payload);
  void send_pong(std::string payload);
  // For a session that relays another connection: pings and pongs the peer
  // sends are handed to `on_control` (on the session's strand, while read()
  // waits; true for a ping), and the session sends no keep-alive pings of its
  // own and has no idle limit. Call before the first read().
  void relay_control_frames(std::function<void(bool ping, std::string payload)> on_control);
  asio::any_io_executor get_executor() { return stream_.get_executor(); }
  // Starts a normal close after the queued messages.
  void close();
  // Back-pressure for producers off the io threads: blocks until fewer than
  // `limit` bytes wait to be written, or the session is closing or has
  // failed. Answers at once on a thread that runs the session's io_context,
  // where waiting could hold up the very writer it waits for.
  void wait_for_room(std::size_t limit);
  // The same, waiting at most `at_most`: answers false when the time ran out
  // with the backlog still at or over `limit`.
  bool wait_for_room(std::size_t limit, std::chrono::milliseconds at_most);
  // Bytes sent and not yet written to the connection.
  std::size_t queued_bytes() const { return queued_bytes_.load(); }
  // The most bytes that ever waited at once.
  std::size_t peak_queued_bytes() const { return peak_queued_.load(); }
  // Back-pressure for the session's own reader: suspends until fewer than
  // `limit` bytes wait to be written, or the session is closing or has failed.
  // REQUIRES: called on the session's strand (the handler's coroutine).
  asio::awaitable<void> until_below(std::size_t limit);
  // Calls `on_stall` once, on the session's strand, when at least `limit`
  // bytes wait and the peer has taken none of them for `patience` (writes go
  // out in steps of at most 1 MiB, so a slow reader still makes progress).
  // REQUIRES: called once, before the first send.
  void watch_stall(std::size_t limit, std::chrono::milliseconds patience, std::function<void()> on_stall);
  // Ends the session at once: what waits is dropped and the connection closed.
  // Safe from any thread.
  void abort();
  // A session that once held a large backlog hands freed memory back to the
  // system when it goes.
  ~WebSocketSession();

 private:
  asio::awaitable<void> write_queued(std::shared_ptr<WebSocketSession> self);

  beast::websocket::stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  // Both timers run on the stream's strand.
  asio::steady_timer room_timer_;   // until_below's waiter; woken by writes
  asio::steady_timer stall_timer_;
  std::size_t room_limit_ = 0;      // while until_below waits
  std::size_t stall_limit_ = 0;
  std::chrono::milliseconds stall_patience_{0};
  std::function<void()> on_stall_;
  bool stall_armed_ = false;
  std::uint64_t steps_ = 0;         // write steps done, the stall watch's measure of progress
  std::uint64_t steps_at_arming_ = 0;
  enum class Kind { kText, kBinary, kPing, kPong };
  struct Outgoing {
    std::string data;
    Kind kind = Kind::kText;
  };
  void enqueue(Outgoing message);

  void wrote(std::size_t bytes);
  void end_waits();
  void arm_stall_watch();
  void stop_timers();
  void drop_queue();

  std::deque<Outgoing> queue_;  // touched on the stream's strand only
  std::atomic<std::size_t> queued_bytes_{0};  // sent but not yet written
  std::atomic<std::size_t> peak_queued_{0};
  std::atomic<bool> ended_{false};            // closing or failed: nobody waits
  std::mutex room_mutex_;
  std::condition_variable room_;
  bool last_binary_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool failed_ = false;  // a write failed: later messages are dropped
};

class HttpExchange {
 public:
  HttpExchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, Request& request,
               tcp::endpoint local, tcp::endpoint remote);

  const Request& request() const { return request_; }
  // Moves the request's body out, leaving it empty: for a handler that hands
  // a large body on and should not hold a second copy of it.
  std::string take_body() { return std::exchange(request_.body(), std::string()); }
  const tcp::endpoint& local_endpoint() const { return local_; }
  const tcp::endpoint& remote_endpoint() const { return remote_; }

  // Sends a whole response (keep-alive follows the request).
  asio::awaitable<void> respond(Response response);

  // A chunked answer: start, any number of chunks, finish. write_chunk answers
  // false once the client has gone away, so a producer can stop.
  asio::awaitable<bool> start_chunked(http::status status, const HeaderList& headers);
  asio::awaitable<bool> write_chunk(std::string_view data);
  asio::awaitable<void> finish_chunked();
  // Ends a chunked answer without its last chunk and closes the connection,
  // so the client sees the transfer broken off rather than a proper end.
  void abort_chunked();

  bool is_websocket_upgrade() const;
  // Completes the upgrade; the session then owns the connection.
  asio::awaitable<std::shared_ptr<WebSocketSession>> accept_websocket(
      const HeaderList& extra_headers = {});

  // Called by the server core just before the upgrade takes the connection.
  void on_upgrade(std::function<void()> callback) { on_upgrade_ = std::move(callback); }

  bool answered() const { return answered_; }
  bool keeps_alive() const { return keep_alive_ && !upgraded_; }
  // The request's body was over the server's limit and was not read.
  bool body_too_large() const { return body_too_large_; }
  void mark_body_too_large() {
    body_too_large_ = true;
    keep_alive_ = false;
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  Request& request_;
  tcp::endpoint local_;
  tcp::endpoint remote_;
  bool answered_ = false;
  bool upgraded_ = false;
  bool keep_alive_ = true;
  bool failed_ = false;
  bool body_too_large_ = false;
  bool head_ = false;  // a HEAD request: answers carry headers only
  std::function<void()> on_upgrade_;
};

using Handler = std::function<asio::awaitable<void>(HttpExchange&)>;

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: an ephemeral port
  uint64_t body_limit = 16 * 1024 * 1024;
  std::chrono::seconds idle_timeout{120};
  // Hand requests whose body is over body_limit to the handler (see above)
  // instead of answering 413 here.
  bool hand_oversized_bodies = false;
  // Pending connections the listener queues; 0: the system's maximum.
  int backlog = 0;
  // The largest request head (request line and headers); larger ones get 431.
  std::size_t head_limit = 8 * 1024;
  // When set, a request's head must arrive within this time from its first
  // byte (idle_timeout still bounds the wait for that byte). A late head
  // closes the connection without an answer.
  std::optional<std::chrono::milliseconds> head_timeout;
  // Open connections allowed per peer address and in all (0: no cap). A
  // connection over a cap is closed at once, unread; with request_owner, one
  // over the cap of all closes a guest instead, when there is one.
  std::size_t max_connections_per_peer = 0;
  std::size_t max_connections = 0;
  // When set, chooses each request's body limit from its head and its owner
  // (see request_owner; nothing for a guest), below body_limit.
  std::function<uint64_t(const Request&, const std::optional<std::string>& owner)> body_limit_for;
  // When set, names the owner of a request from its head, or nothing (see
  // "Owners" above). Runs on the connection's strand for every request.
  std::function<std::optional<std::string>(const Request&)> request_owner;
  // With request_owner: how long a guest connection waits for a request's
  // first byte and for its body.
  std::chrono::milliseconds guest_idle_timeout{5000};
  // When set, an accept failure ends the accept loop and is reported here
  // (once, with the error's text) instead of being logged and retried.
  std::function<void(const std::string&)> on_accept_loop_failed;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  // Binds and starts accepting. Fails with the errno of bind/listen (e.g.
  // EADDRINUSE) when the address cannot be taken.
  static core::Result<std::shared_ptr<HttpServer>> start(asio::io_context& io,
                                                         ServerOptions options,
                                                         Handler handler);
  uint16_t port() const { return port_; }
  const tcp::endpoint& local_endpoint() const { return endpoint_; }
  // Closes the listener soon (posted); safe from any thread.
  void stop();
  // Closes the listener and completes once it is closed, so the port can be
  // bound again right after.
  asio::awaitable<void> close_listener();
  // Closes every connection that belongs to `owner` (see request_owner):
  // a request in progress on one ends at its next read or write. Answers how
  // many were closed. Safe from any thread.
  std::size_t close_connections_of(const std::string& owner);
  // Open connections (for tests and benchmarks).
  std::size_t open_connections();

  HttpServer(asio::io_context& io, ServerOptions options, Handler handler);

 private:
  // Both take the server as a parameter so each coroutine frame owns it from
  // its creation, before its body first runs.
  asio::awaitable<void> accept_loop(std::shared_ptr<HttpServer> self);
  struct Control;
  asio::awaitable<void> serve_connection(std::shared_ptr<HttpServer> self, tcp::socket socket, uint64_t number,
                                         std::shared_ptr<Control> control);

  asio::io_context& io_;
  ServerOptions options_;
  Handler handler_;
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;  // used on strand_ only
  tcp::endpoint endpoint_;
  uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  // Open connections, for the caps, the owners and the closing of guests.
  struct Entry {
    asio::ip::address peer;
    std::optional<std::string> owner;
    bool closing = false;  // asked to close; no longer counted
    std::shared_ptr<Control> control;
  };
  // The connection's number (from 1), or 0 when it is refused.
  uint64_t admit(const asio::ip::address& peer, std::shared_ptr<Control> control);
  void release(uint64_t number);
  void set_owner(uint64_t number, const std::string& owner);
  // REQUIRES: connections_mutex_ held. Marks the guest to close for a new
  // connection; nothing when every connection is owned.
  std::shared_ptr<Control> pick_guest_to_close();
  static void request_close(const std::shared_ptr<Control>& control);
  std::mutex connections_mutex_;
  std::map<uint64_t, Entry> connections_;  // in order of arrival
  uint64_t next_number_ = 1;
  std::map<asio::ip::address, std::size_t> per_peer_;  // counted connections
  std::size_t open_connections_ = 0;                   // counted: not closing
};

}  // namespace velto::net
