#include "remote/ws_relay.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "core/text.h"

namespace velto::remote {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using net::http::status;
using tcp = asio::ip::tcp;

constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// While this much waits to be written to one side, the relay reads nothing
// more from the other: what it holds stays within this, a message in
// flight and the read buffer.
constexpr std::size_t kRelayBacklog = 4 * 1024 * 1024;
constexpr std::string_view kComfyOff = "ComfyUI remote access disabled (enable Process Control)";

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (core::to_lower_ascii(core::trim(list.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string_view> header(const net::Request& request, net::http::field name) {
  auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return net::to_std(it->value());
}

// Shared by the two pumps and the revocation wakers: the first to end the
// relay drops both connections (or the connection attempt).
struct RelayEnd {
  std::mutex mutex;
  bool ended = false;
  std::shared_ptr<net::WebSocketSession> phone;
  std::shared_ptr<net::WebSocketSession> comfy;
  std::function<void()> cancel_connect;

  void end() {
    std::shared_ptr<net::WebSocketSession> a, b;
    std::function<void()> cancel;
    {
      std::lock_guard hold(mutex);
      ended = true;
      a = phone;
      b = comfy;
      cancel = std::move(cancel_connect);
    }
    if (a) a->abort();
    if (b) b->abort();
    if (cancel) cancel();
  }
};

asio::awaitable<std::shared_ptr<net::WebSocketSession>> open_comfy_socket(std::string host, uint16_t port,
                                                                          std::shared_ptr<RelayEnd> relay) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(strand);
  {
    std::lock_guard hold(relay->mutex);
    if (relay->ended) co_return nullptr;
    relay->cancel_connect = [ws, strand] {
      asio::post(strand, [ws] {
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
      });
    };
  }
  beast::error_code ec;
  tcp::resolver resolver(strand);
  auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    beast::get_lowest_layer(*ws).expires_at(deadline);
    co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!ec) {
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(1), deadline - std::chrono::steady_clock::now());
    ws->set_option(timeouts);
    ws->read_message_max(kMessageLimit);
    co_await ws->async_handshake(host + ":" + std::to_string(port), "/ws", asio::redirect_error(asio::use_awaitable, ec));
  }
  {
    std::lock_guard hold(relay->mutex);
    relay->cancel_connect = nullptr;
    if (ec || relay->ended) co_return nullptr;
  }
  co_return std::make_shared<net::WebSocketSession>(std::move(*ws));
}

asio::awaitable<void> pump(std::shared_ptr<net::WebSocketSession> from, std::shared_ptr<net::WebSocketSession> to,
                           std::shared_ptr<RelayEnd> relay) {
  while (auto message = co_await from->read()) {
    if (from->last_was_binary()) {
      to->send_binary(std::move(*message));
    } else {
      to->send(std::move(*message));
    }
    if (to->queued_bytes() >= kRelayBacklog) {
      // until_below runs on the writing side's strand; this pump resumes on its own.
      co_await asio::co_spawn(to->get_executor(), to->until_below(kRelayBacklog), asio::use_awaitable);
    }
  }
  relay->end();
}

void pass_control_frames(const std::shared_ptr<net::WebSocketSession>& from,
                         const std::shared_ptr<net::WebSocketSession>& to) {
  from->relay_control_frames([weak = std::weak_ptr(to)](bool ping, std::string payload) {
    auto target = weak.lock();
    if (!target) return;
    if (ping) {
      target->send_ping(std::move(payload));
    } else {
      target->send_pong(std::move(payload));
    }
  });
}

// The relay's wakers on the revocation signals, taken off again when the
// relay's coroutine ends, and also when the server stops and destroys it
// without running it on. A waker holds the relay only weakly: a signal
// outlives the server, and a relay it kept alive would end its sockets
// after their I/O context had gone.
class RevocationWakers {
 public:
  RevocationWakers(std::vector<core::CancelToken> signals, const std::shared_ptr<RelayEnd>& relay)
      : signals_(std::move(signals)) {
    for (const auto& signal : signals_) {
      handles_.push_back(signal->on_cancel([weak = std::weak_ptr(relay)] {
        if (auto live = weak.lock()) live->end();
      }));
    }
  }
  ~RevocationWakers() {
    for (std::size_t i = 0; i < signals_.size(); ++i) signals_[i]->forget(handles_[i]);
  }
  RevocationWakers(const RevocationWakers&) = delete;
  RevocationWakers& operator=(const RevocationWakers&) = delete;

 private:
  std::vector<core::CancelToken> signals_;
  std::vector<uint64_t> handles_;
};

asio::awaitable<void> relay_comfyui_socket(std::shared_ptr<net::WebSocketSession> phone, std::string host,
                                           uint16_t port, std::vector<core::CancelToken> revocations) {
  auto relay = std::make_shared<RelayEnd>();
  relay->phone = phone;
  RevocationWakers wakers(std::move(revocations), relay);
  auto comfy = co_await open_comfy_socket(std::move(host), port, relay);
  if (comfy) {
    {
      std::lock_guard hold(relay->mutex);
      relay->comfy = comfy;
    }
    pass_control_frames(phone, comfy);
    pass_control_frames(comfy, phone);
    bool ended = false;
    {
      std::lock_guard hold(relay->mutex);
      ended = relay->ended;
    }
    if (ended) {
      relay->end();
    } else {
      asio::co_spawn(comfy->get_executor(), pump(comfy, phone, relay), asio::detached);
      co_await asio::co_spawn(phone->get_executor(), pump(phone, comfy, relay), asio::use_awaitable);
    }
  } else {
    relay->end();
  }
}

}  // namespace

std::optional<std::pair<status, std::string>> websocket_upgrade_refusal(const net::Request& request) {
  if (!has_token(header(request, net::http::field::connection).value_or(""), "upgrade")) {
    return std::pair{status::bad_request, std::string("Connection header did not include 'upgrade'")};
  }
  if (core::to_lower_ascii(core::trim(header(request, net::http::field::upgrade).value_or(""))) != "websocket") {
    return std::pair{status::bad_request, std::string("`Upgrade` header did not include 'websocket'")};
  }
  if (header(request, net::http::field::sec_websocket_version).value_or("") != "13") {
    return std::pair{status::bad_request, std::string("`Sec-WebSocket-Version` header did not include '13'")};
  }
  if (!header(request, net::http::field::sec_websocket_key)) {
    return std::pair{status::bad_request, std::string("`Sec-WebSocket-Key` header missing")};
  }
  if (request.version() < 11 || request.method() != net::http::verb::get) {
    return std::pair{status::upgrade_required,
                     std::string("WebSocket request couldn't be upgraded since no upgrade state was present")};
  }
  return std::nullopt;
}

net::Response websocket_not_upgraded(RemoteRequest& request) {
  auto refusal = websocket_upgrade_refusal(request.exchange.request());
  if (!refusal) {
    refusal = std::pair{status::upgrade_required,
                        std::string("WebSocket request couldn't be upgraded since no upgrade state was present")};
  }
  return text_reply(refusal->first, std::move(refusal->second));
}

asio::awaitable<std::optional<net::Response>> proxy_comfyui_ws(RemoteRequest& request) {
  if (auto refusal = websocket_upgrade_refusal(request.exchange.request())) {
    co_return text_reply(refusal->first, std::move(refusal->second));
  }
  if (!request.state.permissions->snapshot().process_control) co_return forbidden_text_reply(std::string(kComfyOff));
  std::vector<core::CancelToken> revocations{request.state.memory_revocation};
  if (request.state.relay_revocation) revocations.push_back(request.state.relay_revocation->snapshot());
  // The relay ends with the session of the device that opened it.
  std::optional<core::CancelToken> session_end;
  {
    auto devices = request.state.devices->lock();
    for (const auto& device : *devices) {
      if (request.caller_device && device.id == *request.caller_device) session_end = device.ended;
    }
  }
  if (!session_end) co_return text_reply(status::unauthorized, "Session ended — re-pair from the desktop.");
  revocations.push_back(*session_end);
  auto phone = co_await request.exchange.accept_websocket(request.extra_headers);
  if (!phone) co_return std::nullopt;
  phone->set_read_limit(kMessageLimit);
  asio::co_spawn(phone->get_executor(),
                 relay_comfyui_socket(phone, request.state.comfy_host, request.state.comfy_port, std::move(revocations)),
                 asio::detached);
  co_return std::nullopt;
}

}  // namespace velto::remote
