#include "net/loopback_http.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "core/text.h"
#include "net/curl_easy_setup.h"
#include "net/url.h"

namespace velto::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Event = HttpStream::Event;
using EventKind = HttpStream::EventKind;
using boost::system::error_code;

namespace {

constexpr std::size_t kBodyPiece = 64 * 1024;
constexpr std::size_t kHeaderLimit = 256 * 1024;

std::optional<LoopbackTarget> loopback_target(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url || url->scheme != "http" || !url->username.empty() || !url->password.empty() || !url->host) {
    return std::nullopt;
  }
  LoopbackTarget target;
  target.port = url->port_or_default().value_or(80);
  const std::string& host = *url->host;
  if (host == "localhost") {
    target.addresses = {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")};
  } else {
    std::string literal = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
    error_code ec;
    auto address = asio::ip::make_address(literal, ec);
    if (ec || !address.is_loopback()) return std::nullopt;
    target.addresses = {address};
  }
  target.host_text = host;
  target.key = host + ":" + std::to_string(target.port);
  target.host_header = url->port ? target.key : host;
  target.path_and_query = url->path();
  if (target.path_and_query.empty()) target.path_and_query = "/";
  if (url->query) target.path_and_query += "?" + *url->query;
  return target;
}

bool names_accept_encoding(const HttpHeaders& headers) {
  for (const auto& header : headers) {
    if (core::to_lower_ascii(header.name) == "accept-encoding") return true;
  }
  return false;
}

Event failed_event(core::Error error) {
  Event event;
  event.kind = EventKind::kFailed;
  event.error = std::move(error);
  return event;
}

// A failure of the connection itself (never an answer the server sent).
bool is_connection_loss(const error_code& ec) {
  return ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

bool loopback_client_may_serve(const HttpRequest& request) {
  return !request.use_proxy_environment && request.resolve.empty() && !names_accept_encoding(request.headers);
}

}  // namespace

std::optional<LoopbackTarget> loopback_target_for(const HttpRequest& request) {
  if (!loopback_client_may_serve(request)) return std::nullopt;
  return loopback_target(request.url);
}

struct LoopbackConnection {
  explicit LoopbackConnection(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  // Where answer bodies are read into, kept with the connection so that an
  // exchange on a reused connection allocates none.
  std::unique_ptr<char[]> body_buffer;
};

// ---- The pool -------------------------------------------------------------------

LoopbackHttpPool::LoopbackHttpPool(asio::io_context& io, std::size_t max_idle_per_host)
    : io_(io), max_idle_per_host_(max_idle_per_host), watch_timer_(io) {}

LoopbackHttpPool::~LoopbackHttpPool() = default;

std::size_t LoopbackHttpPool::idle_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t count = 0;
  for (const auto& [key, connections] : idle_) count += connections.size();
  return count;
}

SharedLoopbackTarget LoopbackHttpPool::target_for(const HttpRequest& request) {
  constexpr std::size_t kRemembered = 256;
  if (!loopback_client_may_serve(request)) return nullptr;
  std::lock_guard<std::mutex> hold(targets_mutex_);
  auto known = targets_.find(request.url);
  if (known != targets_.end()) return known->second;
  if (targets_.size() >= kRemembered) targets_.clear();
  SharedLoopbackTarget target;
  if (auto parsed = loopback_target(request.url)) target = std::make_shared<const LoopbackTarget>(std::move(*parsed));
  return targets_.emplace(request.url, std::move(target)).first->second;
}

std::unique_ptr<LoopbackConnection> LoopbackHttpPool::take(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = idle_.find(key);
  if (it == idle_.end() || it->second.empty()) return nullptr;
  // The most recently used one: the least likely to have been closed.
  std::unique_ptr<LoopbackConnection> connection = std::move(it->second.back());
  it->second.pop_back();
  return connection;
}

void LoopbackHttpPool::give_back(const std::string& key, std::unique_ptr<LoopbackConnection> connection) {
  std::unique_ptr<LoopbackConnection> surplus;
  std::lock_guard<std::mutex> hold(mutex_);
  auto& connections = idle_[key];
  if (connections.size() >= max_idle_per_host_) {
    surplus = std::move(connection);  // closed once the lock is released
    return;
  }
  connections.push_back(std::move(connection));
}

// ---- One exchange ---------------------------------------------------------------

class LoopbackExchangeState : public std::enable_shared_from_this<LoopbackExchangeState> {
 public:
  LoopbackExchangeState(std::shared_ptr<LoopbackHttpPool> pool, HttpRequest request, SharedLoopbackTarget target)
      : pool_(std::move(pool)),
        request_(std::move(request)),
        target_(std::move(target)),
        io_(pool_->io()) {}

  // An exchange dropped with its io_context before it could end leaves the
  // watch here.
  ~LoopbackExchangeState() {
    if (watched_) pool_->leave_watch(watch_);
  }

  // The executor every step of this exchange runs on, fixed by the first
  // step: the caller's own when that is a strand (no hop at all), else a
  // strand of the exchange's own. The timer's handler runs there too, so it
  // never touches the connection while a step does.
  const asio::any_io_executor& home(const asio::any_io_executor& caller) {
    if (!home_) {
      bool serialised = caller.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
                        caller.target<asio::strand<asio::any_io_executor>>() != nullptr;
      home_ = serialised ? caller : asio::any_io_executor(asio::make_strand(io_));
    }
    return *home_;
  }
  // Read between steps only (written on the strand during one).
  bool finished() const { return final_.has_value(); }

  // Every step runs on the strand, as does the timer that may close the
  // connection under it. Not a coroutine itself: each coroutine layer costs
  // a frame allocation per step.
  asio::awaitable<Event> step() {
    if (final_) return already(*final_);
    if (!started_) {
      started_ = true;
      return begin();
    }
    return read_piece();
  }

  // Called by the pool's watch once the whole-exchange limit has passed:
  // ends the exchange on its strand, unless it has ended already.
  void deadline_passed() {
    asio::post(*home_, [self = shared_from_this()] {
      if (self->final_ || !self->watched_) return;
      self->watched_ = false;
      self->time_out(false);
    });
  }

  // The reader went away: close whatever is still open (on the strand).
  void abandon() {
    if (!home_) return;  // never started: nothing is open
    asio::post(*home_, [self = shared_from_this()] {
      if (self->final_) return;
      self->final_ = failed_event(core::fail(core::ErrorKind::kCancelled, "the transfer was stopped").error());
      self->unwatch();
      self->close_connection();
    });
  }

 private:
  asio::awaitable<Event> begin() {
    if (request_.total_timeout.count() <= 0) co_return finish(failed_event(detail::timed_out_at_once()));
    for (const auto& header : request_.headers) {
      if (auto checked = detail::check_header(header); !checked) co_return finish(failed_event(checked.error()));
    }
    deadline_ = request_.total_timeout == kNoTimeLimit ? Clock::time_point::max()
                                                       : Clock::now() + request_.total_timeout;
    if (deadline_ != Clock::time_point::max()) {
      watch_.when = deadline_;
      watch_.owner = this;
      watched_ = true;
      pool_->watch_deadline(watch_);
    }

    // A reused connection the server has closed meanwhile gets one fresh try.
    for (int attempt = 0;; ++attempt) {
      bool reused = false;
      if (request_.reuse_connection && attempt == 0) {
        connection_ = pool_->take(target_->key);
        reused = connection_ != nullptr;
      }
      if (!connection_) {
        std::optional<core::Error> failure = co_await connect();
        if (failure) co_return finish(failed_event(std::move(*failure)));
      }
      // A loopback socket nearly always takes a whole request at once: it is
      // written straight away, and only a rest the socket could not take yet
      // waits for it through the io_context. The body goes out from where the
      // caller's request holds it, never copied behind the head.
      std::string head_text = serialised_head();
      std::array<asio::const_buffer, 2> wire{asio::buffer(head_text), asio::buffer(body_text())};
      std::size_t sent = 0;
      error_code ec = write_now(wire, sent);
      if (!ec && sent < asio::buffer_size(wire)) {
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(wire);
        rest.consume(sent);
        co_await asio::async_write(connection_->socket, rest, asio::redirect_error(asio::use_awaitable, ec));
      }
      bool answered_some = false;
      // The answer's head; interim 1xx answers are passed over.
      while (!ec) {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (request_.method == "HEAD") parser_->skip(true);
        co_await http::async_read_header(connection_->socket, connection_->buffer, *parser_,
                                         asio::redirect_error(asio::use_awaitable, ec));
        answered_some = parser_->got_some();
        int status = static_cast<int>(parser_->get().result_int());
        if (ec || status < 100 || status > 199 || status == 101) break;
      }
      if (!ec) break;
      if (reused && !timed_out_ && !answered_some && is_connection_loss(ec)) {
        close_connection();
        continue;
      }
      co_return finish(failed_event(exchange_error(ec, false)));
    }

    Event head;
    head.kind = EventKind::kHead;
    const auto& message = parser_->get();
    head.head.status = static_cast<int>(message.result_int());
    head.head.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) {
      head.head.headers.push_back({std::string(to_text(field.name_string())), std::string(to_text(field.value()))});
    }
    if (auto length = parser_->content_length()) head.head.content_length = *length;
    co_return head;
  }

  // The body bytes that have arrived, at least one, as one piece: whatever
  // the connection's buffer already holds is parsed at once, without a trip
  // through the io_context, and only an empty buffer waits for the socket.
  asio::awaitable<Event> read_piece() {
    if (pending_failure_) co_return finish(failed_event(std::move(*pending_failure_)));
    if (parser_->is_done()) co_return finish_complete();
    // Never zero-filled.
    if (!connection_->body_buffer) connection_->body_buffer.reset(new char[kBodyPiece]);
    char* into = connection_->body_buffer.get();
    auto& body = parser_->get().body();
    body.data = into;
    body.size = kBodyPiece;
    error_code ec;
    while (!parser_->is_done() && body.size == kBodyPiece) {
      if (connection_->buffer.size() > 0) {
        // Every chunk the buffer holds goes into one piece, not one each.
        parser_->eager(true);
        std::size_t used = parser_->put(connection_->buffer.data(), ec);
        connection_->buffer.consume(used);
        if (ec == http::error::need_more) {
          ec = {};
          if (body.size != kBodyPiece) break;  // what there is now goes out
          if (used > 0) continue;
          // An unfinished element: the socket has to give more first.
        } else {
          if (ec == http::error::need_buffer) ec = {};
          if (ec) break;
          if (used > 0 || body.size != kBodyPiece || parser_->is_done()) continue;
        }
      }
      // What the socket holds already is taken without waiting; an answer
      // ended by the server is left to the asynchronous read to report.
      std::size_t got = connection_->socket.read_some(connection_->buffer.prepare(kBodyPiece), ec);
      if (!ec) {
        connection_->buffer.commit(got);
        continue;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::eof) break;
      ec = {};
      // Not eager here: Beast's read would then wait for the next chunk's
      // header before handing back a body it already has.
      parser_->eager(false);
      co_await http::async_read_some(connection_->socket, connection_->buffer, *parser_,
                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) break;
    }
    std::string piece(into, kBodyPiece - body.size);
    if (ec) {
      core::Error failure = exchange_error(ec, true);
      if (piece.empty()) co_return finish(failed_event(std::move(failure)));
      pending_failure_ = std::move(failure);
    }
    if (piece.empty()) co_return finish_complete();
    Event event;
    event.kind = EventKind::kData;
    event.data = std::move(piece);
    co_return event;
  }

  // Tries each address of the host in turn, each attempt within the connect
  // limit (and the exchange's own).
  asio::awaitable<std::optional<core::Error>> connect() {
    error_code ec;
    for (const auto& address : target_->addresses) {
      connection_ = std::make_unique<LoopbackConnection>(pool_->io());
      // The whole-exchange limit is the pool's to watch; a connect limit
      // that comes first gets a timer of its own while the attempt lasts.
      bool connect_limited =
          request_.connect_timeout && Clock::now() + *request_.connect_timeout < deadline_;
      if (connect_limited) arm_connect_limit(Clock::now() + *request_.connect_timeout);
      ec = {};
      co_await connection_->socket.async_connect(tcp::endpoint(address, target_->port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      if (connect_limited && !timed_out_) disarm();
      if (timed_out_) co_return timeout_error();
      if (!ec) {
        connection_->socket.set_option(tcp::no_delay(true), ec);
        // Reads and writes are tried at once first (see begin and
        // read_piece); waiting is left to the asynchronous operations.
        connection_->socket.non_blocking(true, ec);
        co_return std::nullopt;
      }
    }
    connection_.reset();
    co_return core::os_failure("Failed to connect to " + target_->host_text + " port " + std::to_string(target_->port),
                               ec.value());
  }

  // The request's head as it goes on the wire: the default Host, User-Agent
  // and Accept unless the caller gives its own, the caller's headers in order
  // (values trimmed of blanks, as Beast's fields hold them), and the body's
  // length. The body follows it as it is (body_text).
  std::string serialised_head() const {
    bool own_host = false, own_agent = false, own_accept = false;
    std::size_t size = 64 + request_.method.size() + target_->path_and_query.size() + request_.user_agent.size();
    for (const auto& header : request_.headers) {
      std::string name = core::to_lower_ascii(header.name);
      own_host = own_host || name == "host";
      own_agent = own_agent || name == "user-agent";
      own_accept = own_accept || name == "accept";
      size += header.name.size() + header.value.size() + 4;
    }
    if (request_.body) size += 32;
    std::string wire;
    wire.reserve(size);
    auto field = [&wire](std::string_view name, std::string_view value) {
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      wire += name;
      wire += ": ";
      wire += value;
      wire += "\r\n";
    };
    wire += request_.method;
    wire += ' ';
    wire += target_->path_and_query;
    wire += " HTTP/1.1\r\n";
    if (!own_host) field("Host", target_->host_header);
    if (!own_agent && !request_.user_agent.empty()) field("User-Agent", request_.user_agent);
    if (!own_accept) field("Accept", "*/*");
    for (const auto& header : request_.headers) field(header.name, header.value);
    if (request_.body) field("Content-Length", std::to_string(request_.body->size()));
    wire += "\r\n";
    return wire;
  }

  std::string_view body_text() const { return request_.body ? std::string_view(*request_.body) : std::string_view(); }

  // Writes what the socket takes without waiting; `sent` says how much.
  error_code write_now(const std::array<asio::const_buffer, 2>& wire, std::size_t& sent) {
    error_code ec;
    sent = connection_->socket.write_some(wire, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      sent = 0;
    }
    return ec;
  }

  static asio::awaitable<Event> already(Event event) { co_return event; }

  core::Error exchange_error(const error_code& ec, bool in_body) {
    if (timed_out_) return timeout_error();
    if (is_connection_loss(ec)) {
      return core::Error::make(core::ErrorKind::kIo,
                               in_body ? "the server closed the connection before the answer was complete"
                                       : "the server closed the connection without answering");
    }
    if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
      return core::Error::make(core::ErrorKind::kIo, "the server's answer is not valid HTTP: " + ec.message());
    }
    return core::os_failure(in_body ? "reading the answer failed" : "the exchange with " + target_->key + " failed",
                            ec.value());
  }

  core::Error timeout_error() const {
    auto limit = timed_out_in_connect_ && request_.connect_timeout ? *request_.connect_timeout : request_.total_timeout;
    std::string text = timed_out_in_connect_
                           ? "the connection to " + target_->key + " timed out after " +
                                 std::to_string(limit.count()) + " ms"
                           : "the request timed out after " + std::to_string(limit.count()) + " ms";
    return core::Error::make(core::ErrorKind::kTimedOut, std::move(text));
  }

  // On the strand: a limit has passed, so the step under way fails.
  void time_out(bool connect_phase) {
    timed_out_ = true;
    timed_out_in_connect_ = connect_phase;
    if (connection_) {
      error_code ignored;
      connection_->socket.close(ignored);
    }
  }

  void arm_connect_limit(Clock::time_point when) {
    std::uint64_t generation = ++timer_generation_;
    if (!timer_) timer_.emplace(*home_);
    timer_->expires_at(when);
    timer_->async_wait([self = shared_from_this(), generation](const error_code& ec) {
      if (ec || generation != self->timer_generation_ || self->final_ || self->timed_out_) return;
      self->time_out(true);
    });
  }

  void disarm() {
    ++timer_generation_;
    if (timer_) timer_->cancel();
  }

  void unwatch() {
    if (!watched_) return;
    watched_ = false;
    pool_->leave_watch(watch_);
  }

  void close_connection() {
    if (!connection_) return;
    error_code ignored;
    connection_->socket.close(ignored);
    connection_.reset();
  }

  Event finish(Event event) {
    final_ = event;
    unwatch();
    if (timer_) disarm();
    close_connection();
    return event;
  }

  // A complete answer: the connection goes back for the next request when
  // both sides may keep it.
  Event finish_complete() {
    Event end;
    end.kind = EventKind::kEnd;
    final_ = end;
    unwatch();
    if (timer_) disarm();
    if (request_.reuse_connection && parser_->keep_alive() && connection_->buffer.size() == 0) {
      pool_->give_back(target_->key, std::move(connection_));
    } else {
      close_connection();
    }
    return end;
  }

  static std::string_view to_text(beast::string_view text) { return {text.data(), text.size()}; }

  std::shared_ptr<LoopbackHttpPool> pool_;
  HttpRequest request_;
  SharedLoopbackTarget target_;
  asio::io_context& io_;
  std::optional<asio::any_io_executor> home_;
  std::optional<asio::steady_timer> timer_;
  std::uint64_t timer_generation_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  LoopbackDeadline watch_;
  bool watched_ = false;  // watch_ was handed to the pool and has not left
  std::unique_ptr<LoopbackConnection> connection_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
  std::optional<core::Error> pending_failure_;
  std::optional<Event> final_;
  bool started_ = false;
  bool timed_out_ = false;
  bool timed_out_in_connect_ = false;
};

// ---- The deadline watch ---------------------------------------------------------

void LoopbackHttpPool::watch_deadline(LoopbackDeadline& deadline) {
  std::lock_guard<std::mutex> hold(deadlines_mutex_);
  deadline.prev = nullptr;
  deadline.next = watched_;
  if (watched_) watched_->prev = &deadline;
  watched_ = &deadline;
  deadline.linked = true;
  // Exchanges with the same limit come due in the order they began: only an
  // earlier one than the timer waits for needs it set again.
  if (deadline.when < watch_armed_for_) arm_watch(deadline.when);
}

void LoopbackHttpPool::leave_watch(LoopbackDeadline& deadline) {
  std::lock_guard<std::mutex> hold(deadlines_mutex_);
  if (!deadline.linked) return;
  if (deadline.prev) deadline.prev->next = deadline.next;
  else watched_ = deadline.next;
  if (deadline.next) deadline.next->prev = deadline.prev;
  deadline.linked = false;
}

void LoopbackHttpPool::arm_watch(Clock::time_point when) {
  watch_armed_for_ = when;
  watch_timer_.expires_at(when);
  watch_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    if (ec) return;  // set again for an earlier deadline, or the pool is gone
    if (auto pool = weak.lock()) pool->deadlines_due();
  });
}

void LoopbackHttpPool::deadlines_due() {
  std::vector<std::shared_ptr<LoopbackExchangeState>> due;
  {
    std::lock_guard<std::mutex> hold(deadlines_mutex_);
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (LoopbackDeadline* deadline = watched_; deadline;) {
      LoopbackDeadline* following = deadline->next;
      if (deadline->when <= now) {
        if (deadline->prev) deadline->prev->next = following;
        else watched_ = following;
        if (following) following->prev = deadline->prev;
        deadline->linked = false;
        // Empty when the exchange is being destroyed (it waits for this lock to leave).
        if (auto exchange = deadline->owner->weak_from_this().lock()) due.push_back(std::move(exchange));
      } else {
        next = std::min(next, deadline->when);
      }
      deadline = following;
    }
    watch_armed_for_ = Clock::time_point::max();
    if (next != Clock::time_point::max()) arm_watch(next);
  }
  for (auto& exchange : due) exchange->deadline_passed();
}

namespace {

// Named coroutines holding the state by value: the frame owns it from its
// creation (g++ 12 mishandles captures of lambda coroutines).
asio::awaitable<Event> run_step(std::shared_ptr<LoopbackExchangeState> state) { co_return co_await state->step(); }

// Abandons an exchange dropped before its end (see LoopbackExchange's destructor).
struct AbandonUnfinished {
  std::shared_ptr<LoopbackExchangeState>& state;
  ~AbandonUnfinished() {
    if (!state->finished()) state->abandon();
  }
};

// The whole exchange in one coroutine frame, run on the exchange's strand:
// at once when the caller is on it (the usual case), else by a hop there.
asio::awaitable<AsyncHttpOutcome> collect_exchange(std::shared_ptr<LoopbackExchangeState> state, bool at_home) {
  if (!at_home) {
    auto caller = co_await asio::this_coro::executor;
    const asio::any_io_executor& home = state->home(caller);
    if (home != caller) {
      AbandonUnfinished on_drop{state};
      co_return co_await asio::co_spawn(home, collect_exchange(state, true), asio::use_awaitable);
    }
  }
  AsyncHttpOutcome outcome;
  for (;;) {
    Event event = co_await state->step();
    if (event.kind == EventKind::kHead) {
      outcome.head_received = true;
      outcome.response->head = std::move(event.head);
    } else if (event.kind == EventKind::kData) {
      if (outcome.response->body.empty()) outcome.response->body = std::move(event.data);
      else outcome.response->body += event.data;
    } else if (event.kind == EventKind::kEnd) {
      break;
    } else {
      outcome.response = std::unexpected(std::move(event.error));
      break;
    }
  }
  co_return outcome;
}

}  // namespace

asio::awaitable<AsyncHttpOutcome> loopback_call(std::shared_ptr<LoopbackHttpPool> pool, HttpRequest request,
                                                SharedLoopbackTarget target) {
  return collect_exchange(
      std::make_shared<LoopbackExchangeState>(std::move(pool), std::move(request), std::move(target)), false);
}

LoopbackExchange::LoopbackExchange(std::shared_ptr<LoopbackHttpPool> pool, HttpRequest request,
                                   SharedLoopbackTarget target)
    : state_(std::make_shared<LoopbackExchangeState>(std::move(pool), std::move(request), std::move(target))) {}

LoopbackExchange::~LoopbackExchange() {
  if (!state_->finished()) state_->abandon();
}

asio::awaitable<Event> LoopbackExchange::next() {
  auto caller = co_await asio::this_coro::executor;
  const asio::any_io_executor& home = state_->home(caller);
  if (home == caller) co_return co_await state_->step();
  co_return co_await asio::co_spawn(home, run_step(state_), asio::use_awaitable);
}

asio::awaitable<AsyncHttpOutcome> LoopbackExchange::collect() {
  co_return co_await collect_exchange(state_, false);
}

}  // namespace velto::net
