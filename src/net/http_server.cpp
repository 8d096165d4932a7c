#include "net/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <spdlog/spdlog.h>

#include <malloc.h>
#include <algorithm>

namespace velto::net {

using asio::use_awaitable;
using boost::system::error_code;

Response make_response(http::status status, std::string body, std::string_view content_type) {
  Response response{status, 11};
  response.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// ---- WebSocketSession ------------------------------------------------------

namespace {

// Large messages go out in steps of this size, so what waits shrinks while a
// slow peer reads and the stall watch sees its progress.
constexpr std::size_t kWriteStep = 1024 * 1024;

// A session whose backlog reached this much trims the allocator when it goes.
constexpr std::size_t kTrimAfterPeak = 32 * 1024 * 1024;

// Room for reading request bodies larger than a small one.
constexpr std::size_t kBodyReadRoom = 64 * 1024;
constexpr std::uint64_t kSmallBody = 4 * 1024;

}  // namespace

WebSocketSession::WebSocketSession(beast::websocket::stream<beast::tcp_stream> stream)
    : stream_(std::move(stream)), room_timer_(stream_.get_executor()), stall_timer_(stream_.get_executor()) {}

WebSocketSession::~WebSocketSession() {
  // glibc keeps large freed blocks in its arenas; without this, the memory of
  // a page that fell far behind stays with the process after the page is gone.
  if (peak_queued_.load() >= kTrimAfterPeak) malloc_trim(0);
}

asio::awaitable<std::optional<std::string>> WebSocketSession::read() {
  error_code ec;
  buffer_.clear();
  co_await stream_.async_read(buffer_, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  last_binary_ = stream_.got_binary();
  co_return beast::buffers_to_string(buffer_.data());
}

void WebSocketSession::send(std::string text) { enqueue(Outgoing{std::move(text), Kind::kText}); }

void WebSocketSession::send_binary(std::string bytes) { enqueue(Outgoing{std::move(bytes), Kind::kBinary}); }

void WebSocketSession::send_ping(std::string payload) { enqueue(Outgoing{std::move(payload), Kind::kPing}); }

void WebSocketSession::send_pong(std::string payload) { enqueue(Outgoing{std::move(payload), Kind::kPong}); }

void WebSocketSession::relay_control_frames(std::function<void(bool ping, std::string payload)> on_control) {
  beast::websocket::stream_base::timeout relay{};
  relay.handshake_timeout = std::chrono::seconds(30);
  relay.idle_timeout = beast::websocket::stream_base::none();
  relay.keep_alive_pings = false;
  stream_.set_option(relay);
  stream_.control_callback(
      [on_control = std::move(on_control)](beast::websocket::frame_type kind, beast::string_view payload) {
        if (kind == beast::websocket::frame_type::close) return;
        on_control(kind == beast::websocket::frame_type::ping, std::string(payload.data(), payload.size()));
      });
}

void WebSocketSession::enqueue(Outgoing message) {
  std::size_t now = queued_bytes_ += message.data.size();
  for (std::size_t peak = peak_queued_.load(); now > peak && !peak_queued_.compare_exchange_weak(peak, now);) {
  }
  asio::post(stream_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
    if (self->closing_ || self->failed_) {
      self->wrote(message.data.size());
      return;
    }
    self->queue_.push_back(std::move(message));
    self->arm_stall_watch();
    if (self->writing_) return;
    self->writing_ = true;
    asio::co_spawn(self->stream_.get_executor(), self->write_queued(self), asio::detached);
  });
}

// `self` is a parameter so the coroutine frame owns the session from its
// creation: the lambda that spawns it is gone before the body first runs.
asio::awaitable<void> WebSocketSession::write_queued([[maybe_unused]] std::shared_ptr<WebSocketSession> self) {
  while (!queue_.empty()) {
    Outgoing message = std::move(queue_.front());
    queue_.pop_front();
    error_code ec;
    if (message.kind == Kind::kPing || message.kind == Kind::kPong) {
      // Control frames carry at most 125 bytes (RFC 6455).
      std::string_view payload = std::string_view(message.data).substr(0, 125);
      beast::websocket::ping_data data(payload.data(), payload.size());
      if (message.kind == Kind::kPing) {
        co_await stream_.async_ping(data, asio::redirect_error(use_awaitable, ec));
      } else {
        co_await stream_.async_pong(data, asio::redirect_error(use_awaitable, ec));
      }
      wrote(message.data.size());
      if (!ec) continue;
      failed_ = true;
      drop_queue();
      end_waits();
      stop_timers();
      break;
    }
    stream_.binary(message.kind == Kind::kBinary);
    std::size_t at = 0;
    do {
      std::size_t step = std::min(kWriteStep, message.data.size() - at);
      bool last = at + step == message.data.size();
      co_await stream_.async_write_some(last, asio::buffer(message.data.data() + at, step),
                                        asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      at += step;
      ++steps_;
      wrote(step);
    } while (at < message.data.size());
    if (ec) {
      wrote(message.data.size() - at);
      failed_ = true;
      drop_queue();
      end_waits();
      stop_timers();
      break;
    }
  }
  writing_ = false;
  if (closing_ && !failed_) {
    error_code ec;
    co_await stream_.async_close(beast::websocket::close_code::normal,
                                 asio::redirect_error(use_awaitable, ec));
  }
}

void WebSocketSession::wrote(std::size_t bytes) {
  std::size_t left = queued_bytes_ -= bytes;
  { std::lock_guard lock(room_mutex_); }  // a waiter between its check and its wait sees the change
  room_.notify_all();
  if (room_limit_ != 0 && left < room_limit_) room_timer_.cancel();
}

void WebSocketSession::drop_queue() {
  for (const auto& dropped : queue_) wrote(dropped.data.size());
  std::deque<Outgoing>().swap(queue_);
}

void WebSocketSession::end_waits() {
  ended_ = true;
  { std::lock_guard lock(room_mutex_); }
  room_.notify_all();
}

void WebSocketSession::stop_timers() {
  room_timer_.cancel();
  stall_timer_.cancel();
  on_stall_ = nullptr;
}

void WebSocketSession::wait_for_room(std::size_t limit) {
  // Every connection of the server core lives on the io_context given to HttpServer::start.
  auto& io = static_cast<asio::io_context&>(asio::query(stream_.get_executor(), asio::execution::context));
  if (io.get_executor().running_in_this_thread()) return;
  std::unique_lock lock(room_mutex_);
  room_.wait(lock, [&] { return ended_.load() || queued_bytes_.load() < limit; });
}

bool WebSocketSession::wait_for_room(std::size_t limit, std::chrono::milliseconds at_most) {
  auto& io = static_cast<asio::io_context&>(asio::query(stream_.get_executor(), asio::execution::context));
  if (io.get_executor().running_in_this_thread()) return true;
  std::unique_lock lock(room_mutex_);
  return room_.wait_for(lock, at_most, [&] { return ended_.load() || queued_bytes_.load() < limit; });
}

asio::awaitable<void> WebSocketSession::until_below(std::size_t limit) {
  while (!ended_.load() && queued_bytes_.load() >= limit) {
    room_limit_ = limit;
    room_timer_.expires_at(asio::steady_timer::time_point::max());
    error_code ec;
    co_await room_timer_.async_wait(asio::redirect_error(use_awaitable, ec));
    room_limit_ = 0;
  }
}

void WebSocketSession::watch_stall(std::size_t limit, std::chrono::milliseconds patience,
                                   std::function<void()> on_stall) {
  stall_limit_ = limit;
  stall_patience_ = patience;
  on_stall_ = std::move(on_stall);
}

// On the strand. While the backlog is over the limit, one timer checks every
// `patience` that some write step was done since it was set.
void WebSocketSession::arm_stall_watch() {
  if (!on_stall_ || stall_armed_ || failed_ || queued_bytes_.load() < stall_limit_) return;
  stall_armed_ = true;
  steps_at_arming_ = steps_;
  stall_timer_.expires_after(stall_patience_);
  stall_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    self->stall_armed_ = false;
    if (ec || self->failed_ || !self->on_stall_) return;
    if (self->steps_ != self->steps_at_arming_) return self->arm_stall_watch();
    if (self->queued_bytes_.load() < self->stall_limit_) return;
    auto on_stall = std::move(self->on_stall_);
    self->on_stall_ = nullptr;
    on_stall();
  });
}

void WebSocketSession::abort() {
  end_waits();
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->closing_ = true;
    self->failed_ = true;
    self->drop_queue();
    self->stop_timers();
    // The pending read and write fail at once; the writer frees its message.
    error_code ec;
    beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(self->stream_).socket().close(ec);
  });
}

void WebSocketSession::close() {
  end_waits();
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->room_timer_.cancel();
    if (self->closing_) return;
    self->closing_ = true;
    if (self->writing_) return;  // the writer closes after the queue
    self->writing_ = true;
    asio::co_spawn(self->stream_.get_executor(), self->write_queued(self), asio::detached);
  });
}

// ---- HttpExchange ----------------------------------------------------------

HttpExchange::HttpExchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                           Request& request, tcp::endpoint local, tcp::endpoint remote)
    : stream_(stream),
      buffer_(buffer),
      request_(request),
      local_(std::move(local)),
      remote_(std::move(remote)),
      keep_alive_(request.keep_alive()),
      head_(request.method() == http::verb::head) {}

asio::awaitable<void> HttpExchange::respond(Response response) {
  answered_ = true;
  response.keep_alive(keep_alive_);
  error_code ec;
  // The read deadline may have passed while the handler worked.
  stream_.expires_never();
  if (head_) {
    // The GET's headers, Content-Length included, and no body: a body here
    // would be read as the start of the next response on this connection.
    if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
    http::response_serializer<http::string_body> serializer{response};
    co_await http::async_write_header(stream_, serializer, asio::redirect_error(use_awaitable, ec));
  } else {
    co_await http::async_write(stream_, response, asio::redirect_error(use_awaitable, ec));
  }
  if (ec) {
    failed_ = true;
    keep_alive_ = false;
  }
}

asio::awaitable<bool> HttpExchange::start_chunked(http::status status, const HeaderList& headers) {
  answered_ = true;
  http::response<http::empty_body> head{status, 11};
  for (const auto& [name, value] : headers) head.set(name, value);
  head.chunked(true);
  head.keep_alive(keep_alive_);
  http::response_serializer<http::empty_body> serializer{head};
  error_code ec;
  stream_.expires_never();
  co_await http::async_write_header(stream_, serializer, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    failed_ = true;
    keep_alive_ = false;
  }
  co_return !failed_;
}

asio::awaitable<bool> HttpExchange::write_chunk(std::string_view data) {
  // A HEAD answer ends with its headers: nothing more is wanted.
  if (failed_ || head_) co_return false;
  if (data.empty()) co_return true;  // an empty chunk would end the body
  error_code ec;
  stream_.expires_never();
  co_await asio::async_write(stream_, http::make_chunk(asio::buffer(data.data(), data.size())),
                             asio::redirect_error(use_awaitable, ec));
  if (ec) {
    failed_ = true;
    keep_alive_ = false;
  }
  co_return !failed_;
}

asio::awaitable<void> HttpExchange::finish_chunked() {
  if (failed_ || head_) co_return;
  error_code ec;
  co_await asio::async_write(stream_, http::make_chunk_last(),
                             asio::redirect_error(use_awaitable, ec));
  if (ec) {
    failed_ = true;
    keep_alive_ = false;
  }
}

void HttpExchange::abort_chunked() {
  failed_ = true;
  keep_alive_ = false;
}

bool HttpExchange::is_websocket_upgrade() const {
  return beast::websocket::is_upgrade(request_);
}

asio::awaitable<std::shared_ptr<WebSocketSession>> HttpExchange::accept_websocket(
    const HeaderList& extra_headers) {
  answered_ = true;
  upgraded_ = true;
  stream_.expires_never();
  if (on_upgrade_) on_upgrade_();
  beast::websocket::stream<beast::tcp_stream> ws(std::move(stream_));
  ws.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(beast::websocket::stream_base::decorator(
      [extra_headers](beast::websocket::response_type& response) {
        for (const auto& [name, value] : extra_headers) response.set(name, value);
      }));
  ws.read_message_max(64 * 1024 * 1024);
  error_code ec;
  co_await ws.async_accept(request_, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return std::make_shared<WebSocketSession>(std::move(ws));
}

// ---- HttpServer ------------------------------------------------------------

// The connection as the registry reaches it: its stream while
// serve_connection holds it. Touched on the connection's strand only.
struct HttpServer::Control {
  asio::any_io_executor executor;
  beast::tcp_stream* stream = nullptr;
  bool close_asked = false;
};

HttpServer::HttpServer(asio::io_context& io, ServerOptions options, Handler handler)
    : io_(io),
      options_(std::move(options)),
      handler_(std::move(handler)),
      strand_(asio::make_strand(io)),
      acceptor_(strand_) {}

core::Result<std::shared_ptr<HttpServer>> HttpServer::start(asio::io_context& io,
                                                            ServerOptions options,
                                                            Handler handler) {
  auto server = std::make_shared<HttpServer>(io, std::move(options), std::move(handler));
  error_code ec;
  auto address = asio::ip::make_address(server->options_.address, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "\"" + server->options_.address + "\" is not an IP address");
  }
  tcp::endpoint endpoint(address, server->options_.port);
  auto& acceptor = server->acceptor_;
  auto bind_failed = [&](const char* step) {
    return core::fail(core::ErrorKind::kIo,
                      std::string("could not ") + step + " " + endpoint.address().to_string() +
                          ":" + std::to_string(endpoint.port()) + ": " + ec.message(),
                      ec.value());
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return bind_failed("open");
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return bind_failed("bind");
  int backlog = server->options_.backlog > 0 ? server->options_.backlog : int(asio::socket_base::max_listen_connections);
  acceptor.listen(backlog, ec);
  if (ec) return bind_failed("listen on");
  server->endpoint_ = acceptor.local_endpoint();
  server->port_ = server->endpoint_.port();
  asio::co_spawn(server->strand_, server->accept_loop(server), asio::detached);
  return server;
}

namespace {

// Runs on the acceptor's strand; `owner` keeps the acceptor alive meanwhile.
asio::awaitable<void> close_acceptor([[maybe_unused]] std::shared_ptr<void> owner, tcp::acceptor& acceptor) {
  error_code ec;
  acceptor.close(ec);
  co_return;
}

}  // namespace

void HttpServer::stop() {
  stopped_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    error_code ec;
    self->acceptor_.close(ec);
  });
}

asio::awaitable<void> HttpServer::close_listener() {
  stopped_ = true;
  std::shared_ptr<HttpServer> self = shared_from_this();
  // A named coroutine, not a lambda: g++ 12 corrupts the captures of a
  // lambda coroutine handed to co_spawn inside a co_await expression.
  co_await asio::co_spawn(strand_, close_acceptor(self, acceptor_), use_awaitable);
}

asio::awaitable<void> HttpServer::accept_loop([[maybe_unused]] std::shared_ptr<HttpServer> self) {
  for (;;) {
    error_code ec;
    tcp::socket socket(asio::make_strand(io_));
    co_await acceptor_.async_accept(socket, asio::redirect_error(use_awaitable, ec));
    if (stopped_) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (options_.on_accept_loop_failed) {
        options_.on_accept_loop_failed(ec.message());
        co_return;
      }
      spdlog::warn("accept failed on port {}: {}", port_, ec.message());
      continue;
    }
    error_code peer_ec;
    auto peer = socket.remote_endpoint(peer_ec).address();
    auto control = std::make_shared<Control>();
    control->executor = socket.get_executor();
    uint64_t number = peer_ec ? 0 : admit(peer, control);
    if (number == 0) {
      socket.close(peer_ec);
      continue;
    }
    // Streamed answers are many small writes: without this, Nagle's rule holds
    // each piece back until the client acknowledges the previous one.
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(self, std::move(socket), number, std::move(control)), asio::detached);
  }
}

namespace {

bool expects_continue(const http::request_parser<http::string_body>& parser) {
  auto expect = parser.get().find(http::field::expect);
  if (expect == parser.get().end()) return false;
  return beast::iequals(expect->value(), "100-continue");
}

// After answering a request whose body was left unread: stop sending, then
// read and drop what the client still sends (bounded), so closing the socket
// does not reset the connection before the client has read the answer.
asio::awaitable<void> linger_and_close(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::vector<char> scratch(64 * 1024);
  size_t drained = 0;
  while (drained < 64u * 1024 * 1024) {
    stream.expires_after(std::chrono::seconds(2));
    size_t got = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    drained += got;
  }
  stream.socket().close(ec);
}

// Answers a request the server refuses before any handler sees it, then
// closes the connection (the rest of the request is left unread).
asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, http::status status, const char* text) {
  auto response = make_response(status, text);
  response.keep_alive(false);
  error_code ec;
  co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
  co_await linger_and_close(stream);
}

}  // namespace

void HttpServer::request_close(const std::shared_ptr<Control>& control) {
  asio::post(control->executor, [control] {
    control->close_asked = true;
    if (control->stream != nullptr) control->stream->close();
  });
}

uint64_t HttpServer::admit(const asio::ip::address& peer, std::shared_ptr<Control> control) {
  std::shared_ptr<Control> to_close;
  uint64_t number = 0;
  {
    std::lock_guard hold(connections_mutex_);
    auto known = per_peer_.find(peer);
    std::size_t held = known == per_peer_.end() ? 0 : known->second;
    if (options_.max_connections_per_peer != 0 && held >= options_.max_connections_per_peer) return 0;
    if (options_.max_connections != 0 && open_connections_ >= options_.max_connections) {
      if (options_.request_owner) to_close = pick_guest_to_close();
      if (!to_close) return 0;
    }
    ++per_peer_[peer];
    ++open_connections_;
    number = next_number_++;
    connections_.emplace(number, Entry{peer, std::nullopt, false, std::move(control)});
  }
  if (to_close) request_close(to_close);
  return number;
}

std::shared_ptr<HttpServer::Control> HttpServer::pick_guest_to_close() {
  // The peer holding the most guests gives one up: a peer that holds few,
  // such as a phone opening its first connection, keeps its own while others
  // hold more. (A guest's requests are the pairing and the public pages:
  // cutting one short costs that peer a retry.)
  std::map<asio::ip::address, std::size_t> guests;
  for (const auto& [number, entry] : connections_) {
    if (!entry.owner && !entry.closing) ++guests[entry.peer];
  }
  if (guests.empty()) return nullptr;
  auto most = std::max_element(guests.begin(), guests.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  for (auto& [number, entry] : connections_) {
    if (entry.peer != most->first || entry.owner || entry.closing) continue;
    entry.closing = true;
    --open_connections_;
    if (auto count = per_peer_.find(entry.peer); count != per_peer_.end() && --count->second == 0) {
      per_peer_.erase(count);
    }
    return entry.control;
  }
  return nullptr;
}

void HttpServer::release(uint64_t number) {
  std::lock_guard hold(connections_mutex_);
  auto it = connections_.find(number);
  if (it == connections_.end()) return;
  if (!it->second.closing) {
    --open_connections_;
    if (auto count = per_peer_.find(it->second.peer); count != per_peer_.end() && --count->second == 0) {
      per_peer_.erase(count);
    }
  }
  connections_.erase(it);
}

void HttpServer::set_owner(uint64_t number, const std::string& owner) {
  std::lock_guard hold(connections_mutex_);
  auto it = connections_.find(number);
  if (it != connections_.end()) it->second.owner = owner;
}

std::size_t HttpServer::close_connections_of(const std::string& owner) {
  std::vector<std::shared_ptr<Control>> closing;
  {
    std::lock_guard hold(connections_mutex_);
    for (auto& [number, entry] : connections_) {
      if (entry.closing || entry.owner != owner) continue;
      entry.closing = true;
      --open_connections_;
      if (auto count = per_peer_.find(entry.peer); count != per_peer_.end() && --count->second == 0) {
        per_peer_.erase(count);
      }
      closing.push_back(entry.control);
    }
  }
  for (const auto& control : closing) request_close(control);
  return closing.size();
}

std::size_t HttpServer::open_connections() {
  std::lock_guard hold(connections_mutex_);
  return open_connections_;
}

asio::awaitable<void> HttpServer::serve_connection([[maybe_unused]] std::shared_ptr<HttpServer> self,
                                                   tcp::socket socket, uint64_t number,
                                                   std::shared_ptr<Control> control) {
  error_code ec;
  tcp::endpoint local = socket.local_endpoint(ec);
  tcp::endpoint remote = socket.remote_endpoint(ec);
  struct Admitted {
    HttpServer* server;
    uint64_t number;
    ~Admitted() { server->release(number); }
  } admitted{this, number};
  beast::tcp_stream stream(std::move(socket));
  // Destroyed before the stream: a close asked for later finds no stream.
  struct Reachable {
    std::shared_ptr<Control> control;
    ~Reachable() { control->stream = nullptr; }
  } reachable{control};
  if (control->close_asked) co_return;
  control->stream = &stream;
  beast::flat_buffer buffer;
  const bool owners = static_cast<bool>(options_.request_owner);
  std::optional<std::string> owner;  // of the connection, once a request named one
  auto wait_limit = [&](bool owned) {
    return owned || !owners ? std::chrono::duration_cast<std::chrono::milliseconds>(options_.idle_timeout)
                            : options_.guest_idle_timeout;
  };
  while (!stopped_) {
    stream.expires_after(wait_limit(owner.has_value()));
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options_.head_limit));
    // With a per-request limit, body_limit is the ceiling and the head's
    // Content-Length is judged against the request's own limit below.
    parser.body_limit(options_.body_limit);
    bool too_large = false;
    if (options_.head_timeout) {
      if (buffer.size() == 0) {
        auto room = buffer.prepare(4096);
        std::size_t got = co_await stream.async_read_some(room, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        buffer.commit(got);
      }
      stream.expires_after(*options_.head_timeout);
    }
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    std::optional<std::string> request_owner;
    if (!ec && owners) {
      request_owner = options_.request_owner(parser.get());
      if (request_owner && request_owner != owner) {
        owner = request_owner;
        set_owner(number, *owner);
      }
    }
    // The body (and the handler) are not cut by the head's deadline; a
    // guest's body has the guest's wait.
    if (!ec && (options_.head_timeout || owners)) stream.expires_after(wait_limit(request_owner.has_value()));
    if (!ec && options_.body_limit_for) {
      uint64_t limit = std::min(options_.body_limit, options_.body_limit_for(parser.get(), request_owner));
      // Counts the bytes read, whatever the framing: a chunked body stops at
      // the limit as one with a Content-Length does.
      parser.body_limit(limit);
      auto length = parser.content_length();
      if (length && *length > limit) ec = http::error::body_limit;
    }
    if (ec == http::error::header_limit) {
      co_await refuse_and_close(stream, http::status::request_header_fields_too_large,
                                "Request header fields too large.");
      co_return;
    }
    if (ec && ec != http::error::body_limit) break;
    // Which Host counts would depend on who reads the request: refuse the doubt.
    if (parser.get().count(http::field::host) > 1) {
      co_await refuse_and_close(stream, http::status::bad_request, "Request has more than one Host header.");
      co_return;
    }
    if (ec == http::error::body_limit) {
      too_large = true;
    } else {
      if (expects_continue(parser)) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec) break;
      }
      // Beast reads a body in steps as large as the buffer's free room, and
      // never less than 512 bytes: without room, a large body would cost a
      // read and a wake-up of the io threads per 512 bytes.
      if (!parser.is_done() && parser.content_length().value_or(kBodyReadRoom) > kSmallBody) {
        buffer.reserve(kBodyReadRoom);
      }
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec == http::error::body_limit) {
        too_large = true;
      } else if (ec) {
        break;
      }
    }
    if (stopped_) break;
    if (too_large && !options_.hand_oversized_bodies) {
      co_await refuse_and_close(stream, http::status::payload_too_large, "Request body too large.");
      co_return;
    }
    Request request;
    if (too_large) {
      request.base() = parser.get().base();
    } else {
      request = parser.release();
    }
    HttpExchange exchange(stream, buffer, request, local, remote);
    if (too_large) exchange.mark_body_too_large();
    exchange.on_upgrade([&control] { control->stream = nullptr; });
    try {
      co_await handler_(exchange);
    } catch (const std::exception& e) {
      spdlog::error("request handler for {} failed: {}", std::string(request.target()), e.what());
    }
    if (!exchange.answered()) {
      co_await exchange.respond(make_response(http::status::internal_server_error,
                                              "The request could not be answered."));
    }
    if (too_large) {
      co_await linger_and_close(stream);
      co_return;
    }
    if (!exchange.keeps_alive()) break;
  }
  if (stream.socket().is_open()) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}

}  // namespace velto::net
