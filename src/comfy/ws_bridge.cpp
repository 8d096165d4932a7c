#include "comfy/ws_bridge.h"

#include <atomic>
#include <mutex>

#include <functional>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/json_string.h"

namespace velto::comfy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One socket to ComfyUI. It belongs to an io_context of its own, not to the
// app's pool: its reader is a thread that reads synchronously, so a burst of
// progress frames costs one read and one event each, with no hop between
// threads per frame, and nothing of the socket outlives the pool at exit.
struct Connection {
  explicit Connection(std::shared_ptr<core::EventSink> sink) : events(std::move(sink)) {}
  asio::io_context io;  // before `ws`, which is destroyed first
  websocket::stream<beast::tcp_stream> ws{io};
  std::shared_ptr<core::EventSink> events;
  uint64_t number = 0;
  // Set under emit_mutex, which the reader holds while it emits: once an
  // abort returns, no event of this connection is under way or still to come.
  std::atomic<bool> aborted{false};
  std::mutex emit_mutex;
  // The socket's descriptor while it is open; the lock keeps an abort from
  // shutting down a descriptor the reader has closed and the system reused.
  std::mutex fd_mutex;
  int fd = -1;
};

std::mutex slot_mutex;
std::shared_ptr<Connection> slot;
std::atomic<uint64_t> connection_counter{0};

// Stops a reader: its blocking read returns at once, and it closes the socket.
void abort_reader(const std::shared_ptr<Connection>& connection) {
  if (!connection) return;
  {
    std::lock_guard hold(connection->emit_mutex);
    connection->aborted = true;
  }
  std::lock_guard lock(connection->fd_mutex);
  if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
}

void close_socket(Connection& connection) {
  std::lock_guard lock(connection.fd_mutex);
  beast::error_code ignored;
  beast::get_lowest_layer(connection.ws).socket().close(ignored);
  connection.fd = -1;
}

// How often a reader held back by a page that is behind checks whether it
// was stopped.
constexpr std::chrono::milliseconds kRoomCheck{200};

void read_frames(const std::shared_ptr<Connection>& connection) {
  beast::flat_buffer buffer;
  // The event's payload, the frame's text as one JSON string, written straight
  // from the read buffer into storage reused from frame to frame.
  std::string payload;
  for (;;) {
    // A page that falls behind holds the next read back: what waits for the
    // pages stays within a few MiB, and ComfyUI's frames wait in its socket.
    while (connection->events && !connection->aborted && !connection->events->wait_for_room(kRoomCheck)) {
    }
    beast::error_code ec;
    connection->ws.read(buffer, ec);
    if (ec || connection->aborted) break;
    if (connection->ws.got_text() && connection->events) {
      const auto frame = buffer.cdata();
      payload.clear();
      // Beast has checked a text frame's UTF-8, so quoting cannot fail here.
      if (core::append_json_string(payload, {static_cast<const char*>(frame.data()), frame.size()})) {
        std::lock_guard hold(connection->emit_mutex);
        if (connection->aborted) break;
        (void)connection->events->emit_serialized("comfy-ws-message", payload);
      }
    }
    buffer.consume(buffer.size());
  }
  close_socket(*connection);
  bool ended_current = false;
  {
    std::lock_guard lock(slot_mutex);
    if (slot && slot->number == connection->number) {
      slot.reset();
      ended_current = true;
    }
  }
  std::lock_guard hold(connection->emit_mutex);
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

// TCP connect and handshake on the connection's own io_context, by `deadline`.
asio::awaitable<core::Status> open_socket(Connection& connection, std::string host, uint16_t port,
                                          std::string client_id, std::chrono::steady_clock::time_point deadline) {
  auto& tcp_stream = beast::get_lowest_layer(connection.ws);
  beast::error_code ec;
  tcp::resolver resolver(connection.io);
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
  connection.ws.set_option(timeouts);
  const std::string target = "/ws?clientId=" + percent_encode(client_id);
  const std::string host_field = host + ":" + std::to_string(port);
  co_await connection.ws.async_handshake(host_field, target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return connect_failed(ec);
  co_return core::Status{};
}

// The connection's thread: opens the socket, answers `done` with the outcome,
// then, once it holds the slot, reads until the socket ends.
void run_connection(std::shared_ptr<Connection> connection, std::string host, uint16_t port, std::string client_id,
                    std::chrono::steady_clock::time_point deadline, std::function<void(core::Status)> done) {
  core::Status status;
  asio::co_spawn(connection->io, open_socket(*connection, std::move(host), port, std::move(client_id), deadline),
                 [&status](std::exception_ptr error, core::Status outcome) {
                   status = std::move(outcome);
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     status = core::fail(core::ErrorKind::kOther,
                                         std::string("ComfyUI WebSocket connect failed: ") + e.what());
                   }
                 });
  connection->io.run();
  if (!status) {
    close_socket(*connection);
    done(std::move(status));
    return;
  }
  {
    std::lock_guard lock(connection->fd_mutex);
    connection->fd = beast::get_lowest_layer(connection->ws).socket().native_handle();
  }
  connection->number = ++connection_counter;
  std::shared_ptr<Connection> previous;
  {
    std::lock_guard lock(slot_mutex);
    previous = std::exchange(slot, connection);
  }
  abort_reader(previous);
  done(core::Status{});
  read_frames(connection);
}

}  // namespace

std::string comfy_ws_url(std::string_view host, uint16_t port, std::string_view client_id) {
  return "ws://" + std::string(host) + ":" + std::to_string(port) + "/ws?clientId=" + percent_encode(client_id);
}

asio::awaitable<core::Status> comfy_ws_connect(std::string host, uint16_t port, std::string client_id,
                                               std::shared_ptr<core::EventSink> events,
                                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto connection = std::make_shared<Connection>(std::move(events));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(core::Status)>(
      [&](auto handler) {
        // The answer goes back to the caller's executor, kept busy until then.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void(core::Status)> done = [shared, work](core::Status status) mutable {
          auto executor = work.get_executor();
          asio::post(executor, [shared, status = std::move(status)]() mutable { (*shared)(std::move(status)); });
          work.reset();
        };
        std::thread(run_connection, connection, std::move(host), port, std::move(client_id), deadline,
                    std::move(done))
            .detach();
      },
      asio::use_awaitable);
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
