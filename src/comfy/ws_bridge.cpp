#include "comfy/ws_bridge.h"

#include <atomic>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace velto::comfy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {


struct Connection {
  Connection(asio::strand<asio::any_io_executor> strand, std::shared_ptr<core::EventSink> sink)
      : ws(strand), events(std::move(sink)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::shared_ptr<core::EventSink> events;
  uint64_t number = 0;
  std::atomic<bool> aborted{false};
};

std::mutex slot_mutex;
std::shared_ptr<Connection> slot;
std::atomic<uint64_t> connection_counter{0};

// Stops a reader at its next suspension: its socket closes on its own strand.
void abort_reader(const std::shared_ptr<Connection>& connection) {
  if (!connection) return;
  connection->aborted = true;
  asio::post(connection->ws.get_executor(), [connection] {
    beast::error_code ignored;
    beast::get_lowest_layer(connection->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(connection->ws).socket().close(ignored);
  });
}

void emit(const std::shared_ptr<core::EventSink>& events, std::string_view event, const nlohmann::json& value) {
  if (events) (void)events->emit_json(event, value);
}

asio::awaitable<void> read_frames(std::shared_ptr<Connection> connection) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    co_await connection->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || connection->aborted) break;
    if (connection->ws.got_text()) {
      emit(connection->events, "comfy-ws-message", beast::buffers_to_string(buffer.data()));
    }
    buffer.consume(buffer.size());
  }
  bool ended_current = false;
  {
    std::lock_guard lock(slot_mutex);
    if (slot && slot->number == connection->number) {
      slot.reset();
      ended_current = true;
    }
  }
  if (ended_current && !connection->aborted && connection->events) {
    (void)core::emit_unit_event(*connection->events, "comfy-ws-closed");
  }
}

core::Status connect_failed(const beast::error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) {
    return core::fail(core::ErrorKind::kTimedOut, "ComfyUI WebSocket connect timeout");
  }
  return core::fail(core::ErrorKind::kUnavailable, "ComfyUI WebSocket connect failed: " + ec.message());
}

}  // namespace

std::string comfy_ws_url(std::string_view host, uint16_t port, std::string_view client_id) {
  return "ws://" + std::string(host) + ":" + std::to_string(port) + "/ws?clientId=" + percent_encode(client_id);
}

asio::awaitable<core::Status> comfy_ws_connect(std::string host, uint16_t port, std::string client_id,
                                               std::shared_ptr<core::EventSink> events,
                                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto connection = std::make_shared<Connection>(strand, std::move(events));
  auto& tcp_stream = beast::get_lowest_layer(connection->ws);

  beast::error_code ec;
  tcp::resolver resolver(strand);
  auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return connect_failed(ec);

  tcp_stream.expires_at(deadline);
  co_await tcp_stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return connect_failed(ec);
  tcp_stream.expires_never();

  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  auto left = deadline - std::chrono::steady_clock::now();
  timeouts.handshake_timeout =
      std::max(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1)), left);
  connection->ws.set_option(timeouts);
  const std::string target = "/ws?clientId=" + percent_encode(client_id);
  const std::string host_field = host + ":" + std::to_string(port);
  co_await connection->ws.async_handshake(host_field, target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return connect_failed(ec);

  connection->number = ++connection_counter;
  std::shared_ptr<Connection> previous;
  {
    std::lock_guard lock(slot_mutex);
    previous = std::exchange(slot, connection);
    asio::co_spawn(strand, read_frames(connection), asio::detached);
  }
  abort_reader(previous);
  co_return core::Status{};
}

void comfy_ws_disconnect() {
  std::shared_ptr<Connection> previous;
  {
    std::lock_guard lock(slot_mutex);
    previous = std::exchange(slot, nullptr);
  }
  abort_reader(previous);
}

uint64_t comfy_ws_current_connection() {
  std::lock_guard lock(slot_mutex);
  return slot ? slot->number : 0;
}

}  // namespace velto::comfy
