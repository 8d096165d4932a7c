/*
 * Receives the browser's redirect at the end of a sign-in on a loopback port and hands its query
 * to a waiting coroutine. oauth_start ends earlier listeners, binds the first free port and spawns
 * a SignInListener; oauth_wait then polls the SignInResult that the two sides share. The
 * listener's sockets and flags are used on its strand, while the table of pending sign-ins is
 * guarded by its own mutex, which is not held across a co_await. The start must come before the
 * wait, and each start serves one wait.
 */
#include "agent/oauth_loopback.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "agent/oauth_request.h"

namespace velto::agent {

namespace asio = boost::asio;
using asio::ip::tcp;

// One text from the listener to the one waiter; closed when the listener
// ends without one.
class SignInResult {
 public:
  void send(std::string text) {
    std::lock_guard hold(mutex_);
    // The first text wins, and one sent after close is dropped.
    if (!closed_ && !value_) value_ = std::move(text);
  }
  void close() {
    std::lock_guard hold(mutex_);
    closed_ = true;
  }
  // The text, or nullopt; `closed` tells whether nothing can come any more.
  std::optional<std::string> peek(bool& closed) {
    // Both answers come from one hold of the lock. The text is copied and stays in place, so after
    // a send followed by a close the caller sees both and must look at the text first.
    std::lock_guard hold(mutex_);
    closed = closed_;
    return value_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;
  bool closed_ = false;
};

class SignInListener : public std::enable_shared_from_this<SignInListener> {
 public:
  SignInListener(asio::strand<asio::any_io_executor> strand, tcp::acceptor acceptor, uint16_t port)
      : strand_(std::move(strand)), acceptor_(std::move(acceptor)), port_(port) {}

  // Closes the acceptor and any open connection; the task then ends.
  void abort() {
    // Posting to the strand keeps this from racing with the accept, read or write in progress, and
    // the captured pointer keeps the listener alive until it has run.
    asio::post(strand_, [self = shared_from_this()] {
      self->aborted_ = true;
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      if (self->connection_) self->connection_->close(ignored);
    });
  }
  bool ended() const { return ended_.load(); }

  // Both pointers are taken by value so that the coroutine frame owns them for as long as the
  // detached task runs; serve can then borrow the channel by reference.
  static asio::awaitable<void> run(std::shared_ptr<SignInListener> self, std::shared_ptr<SignInResult> channel) {
    try {
      co_await self->serve(channel);
    } catch (const std::exception&) {
      // Ends like a failed accept: the waiter is told the listener closed.
    }
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->connection_.reset();
    channel->close();
    // Set last, because oauth_start takes it to mean that the acceptor is closed and the port can
    // be bound again.
    self->ended_ = true;
  }

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

 private:
  asio::awaitable<void> serve(const std::shared_ptr<SignInResult>& channel) {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      // An accept may already have succeeded when abort closes the acceptor, so the flag is tested
      // along with the error.
      if (error || aborted_) co_return;
      connection_.emplace(std::move(socket));
      std::string request = co_await read_request();
      CallbackVerdict verdict = judge_callback_request(request, port_);
      const std::string response = callback_response(verdict);
      if (connection_) {
        co_await asio::async_write(*connection_, asio::buffer(response),
                                   asio::redirect_error(asio::use_awaitable, error));
        boost::system::error_code ignored;
        connection_->shutdown(tcp::socket::shutdown_both, ignored);
        connection_->close(ignored);
      }
      connection_.reset();
      // An abort during the read or write only makes those calls fail; this test stops an aborted
      // sign-in from still delivering its query. A request that was merely refused falls through
      // to the next accept, so a stray one does not end the sign-in.
      if (aborted_) co_return;
      if (verdict.accepted) {
        // The port is free before the waiter hears of the redirect.
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        channel->send(std::move(verdict.query));
        co_return;
      }
    }
  }

  // What arrives within 2 s of the accept, in pieces of 2048 bytes, until a
  // blank line or 16384 bytes.
  asio::awaitable<std::string> read_request() {
    std::string bytes;
    asio::steady_timer deadline(strand_);
    deadline.expires_after(std::chrono::seconds(2));
    // A weak pointer, so a timer handler still in the queue does not prolong the listener's life.
    std::weak_ptr<SignInListener> weak = weak_from_this();
    deadline.async_wait([weak](const boost::system::error_code& error) {
      auto self = weak.lock();
      if (error || !self || !self->connection_) return;
      boost::system::error_code ignored;
      self->connection_->cancel(ignored);
      // The cancel only reaches a read in progress. The flag ends the loop when the time runs out
      // between two reads.
      self->timed_out_ = true;
    });
    timed_out_ = false;
    std::array<char, kCallbackReadPiece> piece{};
    while (connection_ && !timed_out_ && !callback_head_complete(bytes)) {
      boost::system::error_code error;
      const size_t n = co_await connection_->async_read_some(asio::buffer(piece),
                                                             asio::redirect_error(asio::use_awaitable, error));
      bytes.append(piece.data(), n);
      // What came before the error or the timeout is kept and still judged as a request.
      if (error) break;
    }
    deadline.cancel();
    co_return bytes;
  }

  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  std::optional<tcp::socket> connection_;
  uint16_t port_;
  // These plain flags need no lock because they are touched on the strand; ended_ is atomic
  // because oauth_start reads it from outside.
  bool aborted_ = false;
  bool timed_out_ = false;
  std::atomic<bool> ended_{false};
};

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

std::atomic<uint64_t>& start_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds step) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(step);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Any failing step answers nothing, which lets oauth_start move on to the next port.
std::optional<tcp::acceptor> bind_loopback(const asio::strand<asio::any_io_executor>& strand, uint16_t port) {
  tcp::acceptor acceptor(strand);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::nullopt;
  return acceptor;
}

}  // namespace

// For example, 5 becomes 10 and 3600 becomes 900.
uint64_t clamp_oauth_wait_secs(uint64_t seconds) { return std::clamp<uint64_t>(seconds, 10, 900); }

asio::awaitable<core::Result<uint16_t>> oauth_start(OauthPending& pending, std::array<uint16_t, 3> ports) {
  std::vector<PendingSignIn> old;
  {
    std::lock_guard hold(pending.mutex);
    // The entries are moved out so that the mutex is free during the waits below. A coroutine
    // still waiting on an old sign-in holds its own receiver and learns there that the listener
    // closed.
    for (auto& [port, sign_in] : pending.pending) old.push_back(std::move(sign_in));
    pending.pending.clear();
  }
  for (auto& sign_in : old) {
    if (sign_in.listener) {
      sign_in.listener->abort();
      while (!sign_in.listener->ended()) co_await sleep_for(kPollStep);
    }
    sign_in.receiver.reset();
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  for (uint16_t port : ports) {
    auto acceptor = bind_loopback(strand, port);
    if (!acceptor) continue;
    auto channel = std::make_shared<SignInResult>();
    auto listener = std::make_shared<SignInListener>(strand, std::move(*acceptor), port);
    // The port is already listening, so a browser can connect before this task first runs, and a
    // redirect that comes before the wait begins is held in the channel.
    asio::co_spawn(listener->strand(), SignInListener::run(listener, channel), asio::detached);
    // Ports are reused between sign-ins, so the number, which starts at 1, is what tells one start
    // from a later one on the same port.
    const uint64_t start_id = ++start_counter();
    {
      std::lock_guard hold(pending.mutex);
      pending.pending[port] = PendingSignIn{channel, listener, start_id};
    }
    co_return port;
  }
  co_return core::fail(core::ErrorKind::kUnavailable,
                       "no loopback port available (17872-17874) — close the app using them and retry");
}

asio::awaitable<core::Result<std::string>> oauth_wait_for(OauthPending& pending, uint16_t port,
                                                          std::chrono::milliseconds bound) {
  std::shared_ptr<SignInResult> receiver;
  uint64_t start_id = 0;
  {
    std::lock_guard hold(pending.mutex);
    auto it = pending.pending.find(port);
    if (it == pending.pending.end()) {
      co_return core::fail(core::ErrorKind::kNotFound, "no pending oauth listener on that port");
    }
    if (!it->second.receiver) {
      co_return core::fail(core::ErrorKind::kInvalidArgument, "oauth wait already running on that port");
    }
    // Moving the receiver out marks the port as being waited on, so a second wait is refused
    // above. The listener stays in the entry, where oauth_start can still find and abort it.
    receiver = std::move(it->second.receiver);
    start_id = it->second.start_id;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  core::Result<std::string> outcome =
      core::fail(core::ErrorKind::kTimedOut, "sign-in timed out — the browser never came back");
  for (;;) {
    bool closed = false;
    // The text is tested before `closed`, because the listener closes the channel right after
    // sending and both may be seen in one poll.
    if (auto text = receiver->peek(closed)) {
      outcome = std::move(*text);
      break;
    }
    if (closed) {
      outcome = core::fail(core::ErrorKind::kCancelled, "oauth listener closed before the browser returned");
      break;
    }
    // Checked after the peek, so even a bound of zero looks once and a text that arrived during
    // the last sleep is still returned.
    if (std::chrono::steady_clock::now() >= deadline) break;
    co_await sleep_for(kPollStep);
  }
  std::shared_ptr<SignInListener> listener;
  {
    std::lock_guard hold(pending.mutex);
    auto it = pending.pending.find(port);
    // A newer start may have taken the port meanwhile. If this wait began with id 1 and the entry
    // now has id 2, the entry stays and the new listener is not aborted.
    if (it != pending.pending.end() && it->second.start_id == start_id) {
      listener = std::move(it->second.listener);
      pending.pending.erase(it);
    }
  }
  // Needed after a timeout, when the listener is still accepting; after a delivered redirect it
  // finds the acceptor already closed.
  if (listener) listener->abort();
  co_return outcome;
}

asio::awaitable<core::Result<std::string>> oauth_wait(OauthPending& pending, uint16_t port, uint64_t timeout_secs) {
  const auto bound = std::chrono::seconds(clamp_oauth_wait_secs(timeout_secs));
  co_return co_await oauth_wait_for(pending, port, bound);
}

}  // namespace velto::agent
