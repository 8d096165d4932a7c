// The browser host: serves the embedded interface, the page-side shell script,
// the bridge WebSocket and the plain-browser routes on 127.0.0.1, for machines
// without a display and for the browser tests (`velto --browser`).
//
// Bytes cross as transfers (byte_transfers.h), on /__velto/transfer/<id> with
// the secret: a page POSTs the pieces of an upload, and fetches a byte answer
// once with GET.
//
// Every request passes check_access (browser_access.h): Host exactly
// 127.0.0.1:<port>, Origin absent or exactly http://127.0.0.1:<port> (required
// on the upgrade and on non-GET), and on the bridge WebSocket and every route the
// per-launch secret (a subprotocol of the upgrade, a header of a route; never a
// cookie). Failures answer 403 with an empty body. The printed address holds the
// secret in its fragment, so no request for a page ever carries it.
//
// Windows are labels the host keeps with visible/focused/minimised/maximised
// flags; a page learns its label from "?window=" ("onboarding", else "main").
// The host prints one address, the main page's: while the onboarding window
// exists that page shows onboarding in place (and a close request from it is
// onboarding's), then becomes the main window. There is no tray. The host implements WindowControl for the window logic,
// BridgeHost for the bridge and AppControl for the exit commands.
//
// Threads: requests run on the io_context's threads; window state is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_control.h"
#include "core/result.h"
#include "core/event_sink.h"
#include "desktop/page_bridge.h"
#include "desktop/window_control.h"
#include <boost/asio/thread_pool.hpp>

#include "net/http_server.h"

namespace velto::desktop {

class ShellLogic;

struct BrowserHostOptions {
  uint16_t port = 0;  // 0: an ephemeral port
  // The largest WebSocket message a page may send.
  std::size_t ws_read_limit = 16 * 1024 * 1024;
  // What one page may have waiting, and how long a page over it may take
  // nothing before it is closed (see page_bridge.h).
  std::size_t page_backlog = kPageBacklogBound;
  std::chrono::milliseconds page_stall = kPageStallPatience;
  // How long stop() waits for the pages to take what was sent to them.
  std::chrono::milliseconds page_flush = std::chrono::seconds(10);
};

struct BrowserWindowFlags {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
};

class BrowserHost : public WindowControl, public BridgeHost, public app::AppControl {
 public:
  // `on_exit` is called once with the exit code when the program should end.
  static core::Result<std::unique_ptr<BrowserHost>> start(net::asio::io_context& io,
                                                          net::asio::thread_pool& blocking,
                                                          const BrowserHostOptions& options,
                                                          std::function<void(int)> on_exit);
  BrowserHost(net::asio::io_context& io, net::asio::thread_pool& blocking, std::string secret,
              BrowserHostOptions options, std::function<void(int)> on_exit);
  ~BrowserHost() override;

  uint16_t port() const;
  // The address to open, the secret in its fragment.
  std::string address() const;
  std::string origin() const;
  // Closes every page after what was sent to it (an answer given just before
  // the program ends, such as the update install's, still reaches its page),
  // waits up to `page_flush` until that was written, then stops serving.
  void stop();

  void set_dispatch(CommandDispatch dispatch) { bridge_.set_dispatch(std::move(dispatch)); }
  void set_shell_logic(ShellLogic* logic) { logic_ = logic; }
  // Events of the window logic go through this sink (pages and backend listeners).
  void set_event_sink(std::shared_ptr<core::EventSink> sink) { sink_ = std::move(sink); }
  PageHub& pages() { return hub_; }
  ByteTransfers& transfers() { return *bridge_.transfers(); }
  std::optional<BrowserWindowFlags> window_flags(std::string_view label);

  // WindowControl
  bool exists(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void destroy(std::string_view label) override;
  core::Status create_onboarding_window() override;
  core::Status install_tray() override { return {}; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;
  // AppControl: the exit and restart commands end the loop through exit().
  bool request_exit(int code) override {
    exit(code);
    return true;
  }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;

  // BridgeHost
  void window_operation(const std::string& label, std::string_view op, AnswerFn answer) override;
  void open_url(const std::string& label, std::string_view url, AnswerFn answer) override;
  void page_event(std::string_view event, const nlohmann::json& payload, std::string_view target) override;

 private:
  net::asio::awaitable<void> handle(net::HttpExchange& exchange);
  net::asio::awaitable<void> serve_page(net::HttpExchange& exchange, std::string_view target);
  net::asio::awaitable<void> serve_websocket(net::HttpExchange& exchange, std::string label);
  net::asio::awaitable<void> serve_route(net::HttpExchange& exchange, std::string_view path);
  net::asio::awaitable<void> serve_transfer(net::HttpExchange& exchange, std::string_view id);
  static net::asio::awaitable<void> send_bytes(net::HttpExchange& exchange, ByteBuffer bytes);
  void tell_pages(const std::string& label);
  void close_request(const std::string& label);

  net::asio::io_context& io_;
  net::asio::thread_pool& blocking_;
  std::string secret_;
  BrowserHostOptions options_;
  std::function<void(int)> on_exit_;
  std::atomic<bool> exited_{false};
  std::shared_ptr<net::HttpServer> server_;
  PageHub hub_;
  PageBridge bridge_;
  ShellLogic* logic_ = nullptr;
  std::shared_ptr<core::EventSink> sink_;
  std::mutex windows_mutex_;
  std::map<std::string, BrowserWindowFlags, std::less<>> windows_;
  std::mutex sessions_mutex_;
  std::vector<std::weak_ptr<net::WebSocketSession>> sessions_;  // the pages' connections
};

}  // namespace velto::desktop
