#include "desktop/browser_host.h"

#include "net/interface_origin.h"
#include "net/url.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <cstdio>
#include <span>
#include <thread>
#include <malloc.h>
#include <spdlog/spdlog.h>

#include "core/blocking_task.h"
#include "core/json_duplicates.h"
#include "core/version.h"
#include "desktop/assets.h"
#include "desktop/browser_access.h"
#include "desktop/browser_routes.h"
#include "desktop/shell_logic.h"

namespace velto::desktop {
namespace {

namespace http = net::http;

// How long a page's reading waits for one call before it reads the next.
constexpr std::chrono::milliseconds kInlineCallPatience{500};

std::string label_from_target(std::string_view target) {
  // Whatever else the query says, the label is one of two fixed words, so the result can be put
  // into markup and JSON without escaping.
  return query_value(target, "window") == "onboarding" ? "onboarding" : "main";
}

net::Response forbidden() {
  net::Response response{http::status::forbidden, 11};
  response.set(http::field::cache_control, "no-store");
  response.prepare_payload();
  return response;
}

// One page connected over the bridge WebSocket. What waits for it is bounded
// (page_bridge.h): replies and events join its queue while it keeps up, and a
// page that falls too far behind is closed.
class WsPage : public PageConnection {
 public:
  WsPage(std::shared_ptr<net::WebSocketSession> session, std::string label, std::size_t backlog)
      : session_(std::move(session)), label_(std::move(label)), backlog_(backlog) {}

  std::string label() const override { return label_; }
  bool alive() const override { return alive_.load(); }
  void push(const nlohmann::json& message) override {
    if (!alive()) return;
    // Channel messages wait for room first, which slows their producer to the page's pace. Replies
    // and events do not wait; they go straight to the backlog check in deliver.
    if (is_channel_message(message)) session_->wait_for_room(kChannelBacklog);
    deliver(dump_for_page(message), false);
  }
  void push_channel_bytes(std::uint32_t channel, std::string_view bytes) override {
    if (!alive()) return;
    session_->wait_for_room(kChannelBacklog);
    deliver(frame(channel, bytes), true);
  }
  bool wait_for_room(std::chrono::milliseconds at_most) override {
    // A page that is gone answers true, so a producer does not wait for it; what it then pushes is
    // dropped.
    return !alive() || session_->wait_for_room(kChannelBacklog, at_most);
  }
  void send_text(std::string text) { deliver(std::move(text), false); }
  void end() {
    // Cleared before notify_gone, so whoever reacts to the notice already sees alive() as false.
    alive_.store(false);
    notify_gone();
  }
  // Closes the page at once, dropping what waits for it; logs once.
  void give_up(std::string_view why) {
    alive_.store(false);
    notify_gone();
    // deliver and the stall watch can both get here, from different threads; the exchange lets one
    // of them log and abort.
    if (gave_up_.exchange(true)) return;
    spdlog::warn("{}", backlog_warning(label_, session_->queued_bytes(), why));
    session_->abort();
  }

  // A binary frame is the channel id as four bytes, highest first, followed by the data. Id 258 is
  // sent as 00 00 01 02.
  static std::string frame(std::uint32_t id, std::string_view bytes) {
    std::string out;
    out.reserve(4 + bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((id >> shift) & 0xff));
    out.append(bytes);
    return out;
  }

 private:
  void deliver(std::string data, bool binary) {
    // Checked again because the page may have gone while push waited for room.
    if (!alive()) return;
    // The new message is counted along with what already waits, and the test comes before
    // queueing, so the message that breaks the limit is never added.
    if (!backlog_admits(session_->queued_bytes(), data.size(), backlog_)) {
      return give_up("it is not reading");
    }
    if (binary) session_->send_binary(std::move(data));
    else session_->send(std::move(data));
  }

  std::shared_ptr<net::WebSocketSession> session_;
  std::string label_;
  // The limit, in bytes, for what may wait unsent.
  std::size_t backlog_;
  // Atomic because pushes, the stall watch and the end of the connection may touch it from
  // different threads.
  std::atomic<bool> alive_{true};
  std::atomic<bool> gave_up_{false};
};

// The largest call id a page's number keeps exactly (2^53 - 1); replies echo
// the id the page sent.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

// Waits inside a coroutine for an answer that may come from any thread.
struct AnswerWait {
  explicit AnswerWait(net::asio::any_io_executor executor) : timer(executor) {
    // The timer never runs out by itself. It serves as a signal a coroutine can await: cancelling
    // it wakes the waiter, which then looks at `answer`.
    timer.expires_at(std::chrono::steady_clock::time_point::max());
  }
  net::asio::steady_timer timer;
  // Guards `answer`, which is written by whichever thread finishes the call.
  std::mutex mutex;
  std::optional<CallAnswer> answer;
};

// The refusal of a page's "invoke" whose arguments name a member twice.
std::optional<std::string> duplicate_args_refusal(const nlohmann::json& message,
                                                  const std::optional<core::DuplicateMember>& duplicate) {
  if (!duplicate) return std::nullopt;
  auto kind = message.find("kind");
  // Only an invoke with a readable command is refused here; anything else goes on to the bridge's
  // own reader.
  if (kind == message.end() || *kind != "invoke") return std::nullopt;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  // "args" tells where a page's arguments sit inside the message. serve_route passes an empty list
  // instead, because there the body itself is the arguments.
  return core::duplicate_argument_error(cmd->get_ref<const std::string&>(), {"args"}, *duplicate);
}

net::Response error_response(http::status status, const std::string& text) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = text;
  return net::make_response(status, dump_for_page(body), "application/json");
}

// The call id of a page's message, when it has a usable one.
std::optional<std::uint64_t> call_id(const nlohmann::json& message) {
  auto id = message.find("id");
  // A negative, fractional or text id counts as none.
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

// Sets the reply's expiry when dropped, so the page's reading goes on even
// when the call's handling threw.
struct ExpireWhenDone {
  std::shared_ptr<net::asio::steady_timer> timer;
  // This runs on a blocking thread while the coroutine waits on the same timer. A timer must not
  // be used from two threads at once, so the change is posted to its executor.
  ~ExpireWhenDone() {
    // Setting the expiry ends a wait already under way, and one not yet begun at once.
    net::asio::post(timer->get_executor(),
                    [timer = timer] { timer->expires_at(net::asio::steady_timer::time_point::min()); });
  }
};

// The pieces a download is written in.
constexpr std::size_t kDownloadPiece = 1 << 20;

// The caller of a plain-browser route: the main window, with no page to push to.
struct RoutePage : PageConnection {
  std::string label() const override { return "main"; }
  bool alive() const override { return false; }
  void push(const nlohmann::json&) override {}
  void push_channel_bytes(std::uint32_t, std::string_view) override {}
};

}  // namespace

BrowserHost::BrowserHost(net::asio::io_context& io, net::asio::thread_pool& blocking, std::string secret,
                         BrowserHostOptions options, std::function<void(int)> on_exit)
    : io_(io),
      blocking_(blocking),
      secret_(std::move(secret)),
      options_(options),
      on_exit_(std::move(on_exit)),
      bridge_(nullptr, *this) {
  // "main" exists from the beginning; "onboarding" is added by create_onboarding_window.
  windows_.emplace("main", BrowserWindowFlags{});
}

// stop may have run already; sessions_ is then empty and there is nothing left to flush.
BrowserHost::~BrowserHost() { stop(); }

core::Result<std::unique_ptr<BrowserHost>> BrowserHost::start(net::asio::io_context& io,
                                                              net::asio::thread_pool& blocking,
                                                              const BrowserHostOptions& options,
                                                              std::function<void(int)> on_exit) {
  auto host = std::make_unique<BrowserHost>(io, blocking, new_browser_secret(), options, std::move(on_exit));
  net::ServerOptions server_options;
  server_options.address = "127.0.0.1";
  server_options.port = options.port;
  // The request handler keeps this plain pointer, so the host must outlive the requests it serves.
  // Moving the unique_ptr to the caller does not change the address.
  BrowserHost* self = host.get();
  host->server_ = TRY(net::HttpServer::start(
      io, server_options, [self](net::HttpExchange& exchange) { return self->handle(exchange); }));
  // Only now is the real port known; it differs from options.port when that is 0 and the system
  // picks one.
  set_interface_origin(host->origin());
  return host;
}

// Before the server is up this is 0, so origin() and address() mean something only after start has
// succeeded.
uint16_t BrowserHost::port() const { return server_ ? server_->port() : 0; }

std::string BrowserHost::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

// The secret rides in the fragment, which the browser keeps to itself.
std::string BrowserHost::address() const { return origin() + "/#secret=" + secret_; }

void BrowserHost::stop() {
  // Strong references are gathered under the lock and used outside it, so closing and waiting do
  // not hold up serve_websocket when it registers a session.
  std::vector<std::shared_ptr<net::WebSocketSession>> open;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& weak : sessions_) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
    sessions_.clear();
  }
  // Messages already sent keep their place ahead of the close; later ones are dropped.
  for (const auto& session : open) session->close();
  // Waiting here would hold up the very writers it waits for, and a stopped
  // loop writes nothing more.
  if (!io_.stopped() && !io_.get_executor().running_in_this_thread()) {
    // One deadline covers all sessions together: three slow pages still delay the stop by about
    // page_flush, not three times that.
    const auto deadline = std::chrono::steady_clock::now() + options_.page_flush;
    for (const auto& session : open) {
      while (session->queued_bytes() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  // The server goes last, after the queues had their time to drain.
  if (server_) server_->stop();
}

// ---- windows ------------------------------------------------------------------

std::optional<BrowserWindowFlags> BrowserHost::window_flags(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy, so callers can read the flags without holding the lock; the window may change or
  // vanish meanwhile.
  return it->second;
}

bool BrowserHost::exists(std::string_view label) { return window_flags(label).has_value(); }

std::optional<bool> BrowserHost::is_visible(std::string_view label) {
  auto flags = window_flags(label);
  if (!flags) return std::nullopt;
  return flags->visible;
}

void BrowserHost::tell_pages(const std::string& label) {
  nlohmann::json message = {{"t", "window"}, {"label", label}};
  // The flags are read afresh instead of being passed in, so when two changes race, each message
  // carries the state current at its own reading. A label no longer in the map is reported as
  // destroyed, without the other flags. The lock is released before the push.
  if (auto flags = window_flags(label)) {
    message["visible"] = flags->visible;
    message["focused"] = flags->focused;
    message["destroyed"] = false;
  } else {
    message["destroyed"] = true;
  }
  hub_.push_to_label(label, message);
}

namespace {
template <typename F>
bool update_window(std::mutex& mutex, std::map<std::string, BrowserWindowFlags, std::less<>>& windows,
                   std::string_view label, F change) {
  // The lock ends with this function, which lets callers go on to tell_pages. Calling tell_pages
  // from inside `change` would lock the same mutex twice and hang.
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  change(it->second);
  return true;
}
}  // namespace

void BrowserHost::show(std::string_view label) {
  if (update_window(windows_mutex_, windows_, label, [](auto& w) { w.visible = true; }))
    tell_pages(std::string(label));
}
void BrowserHost::hide(std::string_view label) {
  // A hidden window cannot hold the focus, so both flags change under one lock and no reader sees
  // only half of it.
  if (update_window(windows_mutex_, windows_, label, [](auto& w) {
        w.visible = false;
        w.focused = false;
      }))
    tell_pages(std::string(label));
}
void BrowserHost::unminimize(std::string_view label) {
  if (update_window(windows_mutex_, windows_, label, [](auto& w) { w.minimized = false; }))
    tell_pages(std::string(label));
}
void BrowserHost::focus(std::string_view label) {
  {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.contains(label)) return;
    // Setting one flag and clearing the rest in a single locked pass keeps at most one window
    // focused.
    for (auto& [name, flags] : windows_) flags.focused = name == label;
  }
  tell_pages(std::string(label));
}
void BrowserHost::destroy(std::string_view label) {
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Erased before the pages are told: tell_pages then finds no flags and sends "destroyed":
    // true.
    windows_.erase(it);
  }
  tell_pages(std::string(label));
}

core::Status BrowserHost::create_onboarding_window() {
  {
    std::lock_guard lock(windows_mutex_);
    // Asking again while the window exists succeeds and leaves its flags as they are.
    if (windows_.contains("onboarding")) return {};
    windows_.emplace("onboarding", BrowserWindowFlags{});
  }
  // No address of its own: the page at the printed address shows onboarding
  // in place while this window exists.
  return {};
}

void BrowserHost::emit(std::string_view event, const nlohmann::json& payload) {
  // Without a sink the event goes straight to all pages. With one, a failure is logged and not
  // passed on, since emit has no result.
  if (!sink_) return hub_.broadcast(event, payload);
  if (auto sent = sink_->emit_json(event, payload); !sent) {
    spdlog::warn("could not emit {}: {}", event, sent.error().message);
  }
}

void BrowserHost::exit(int code) {
  // Only the first call gets through; a second exit, whatever its code, is ignored.
  if (exited_.exchange(true)) return;
  if (on_exit_) on_exit_(code);
}

void BrowserHost::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<net::asio::steady_timer>(io_, delay);
  // The handler holds the timer, because destroying a timer cancels its wait. It also uses the
  // host, which must still exist when the delay ends.
  timer->async_wait([this, timer, task = std::move(task)](const boost::system::error_code& ec) mutable {
    // Set when the wait was cancelled; the task is then dropped, not run early.
    if (ec) return;
    // The task moves to the blocking pool so that it cannot hold up the network loop.
    core::post_guarded(blocking_, "a timed task of the browser host", std::move(task));
  });
}

void BrowserHost::close_request(const std::string& label) {
  if (!logic_) return;
  // This test must come before the plain "main" case: while onboarding exists, closing the tab
  // concerns onboarding and leaves the main window alone.
  if (label == "main" && exists("onboarding")) {
    // The tab shows onboarding in place: closing it closes onboarding.
    if (logic_->on_onboarding_close_requested()) destroy("onboarding");
  } else if (label == "main") {
    // What closing the main window means is left to the logic; its entry is not erased here.
    logic_->on_main_close_requested();
  } else if (label == "onboarding") {
    if (logic_->on_onboarding_close_requested()) destroy("onboarding");
  } else {
    destroy(label);
  }
}

// Every path through this function answers exactly once. Questions are answered from the copy of
// the flags taken at the top, and changes are made to the stored entry.
void BrowserHost::window_operation(const std::string& label, std::string_view op, AnswerFn answer) {
  auto flags = window_flags(label);
  if (!flags) {
    answer(CallAnswer::failure("The window \"" + label + "\" does not exist."));
    return;
  }
  // Order matters little to the caller but is fixed: change the flags, tell the pages, then answer
  // with null.
  auto set = [&](auto change) {
    update_window(windows_mutex_, windows_, label, change);
    tell_pages(label);
    answer(CallAnswer::json(nullptr));
  };
  if (op == "isVisible") return answer(CallAnswer::json(flags->visible));
  if (op == "isFocused") return answer(CallAnswer::json(flags->focused));
  if (op == "isMinimized") return answer(CallAnswer::json(flags->minimized));
  if (op == "isMaximized") return answer(CallAnswer::json(flags->maximized));
  if (op == "minimize") return set([](auto& w) { w.minimized = true; });
  // There is no native window to drag, so the request is accepted and does nothing.
  if (op == "startDragging") return answer(CallAnswer::json(nullptr));
  if (op == "maximize" || op == "unmaximize" || op == "toggleMaximize") {
    if (label != "main") {
      return answer(CallAnswer::failure("The window " + std::string(op) +
                                        " operation is not allowed for the window \"" + label + "\"."));
    }
    if (op == "maximize") return set([](auto& w) { w.maximized = true; });
    if (op == "unmaximize") return set([](auto& w) { w.maximized = false; });
    return set([](auto& w) { w.maximized = !w.maximized; });
  }
  if (op == "close") {
    // Answered first, because the handling that follows may destroy the window; it runs on the
    // pool and reports nothing back to the page.
    answer(CallAnswer::json(nullptr));
    core::post_guarded(blocking_, "the close request of window " + label, [this, label] { close_request(label); });
    return;
  }
  answer(CallAnswer::failure("Unknown window operation \"" + std::string(op) + "\"."));
}

void BrowserHost::open_url(const std::string&, std::string_view url, AnswerFn answer) {
  // Tested first so that a link of another kind gets the refusal, not the answer that makes the
  // page open a tab.
  if (!is_openable_url(url)) {
    answer(CallAnswer::failure("Only http, https and mailto links can be opened."));
    return;
  }
  // The browser itself opens links here: the page falls back to a new tab.
  answer(CallAnswer::failure("The browser host opens links in the browser."));
}

void BrowserHost::page_event(std::string_view event, const nlohmann::json& payload, std::string_view target) {
  // An empty target means every page; otherwise only pages with that label receive the event.
  if (target.empty()) hub_.broadcast(event, payload);
  else hub_.send_to_label(target, event, payload);
}

// ---- HTTP ---------------------------------------------------------------------

net::asio::awaitable<void> BrowserHost::handle(net::HttpExchange& exchange) {
  const auto& request = exchange.request();
  RequestFacts facts;
  facts.host = net::to_std(request[http::field::host]);
  // An absent Origin must stay distinct from an empty one: check_access may accept the first but
  // denies the second as a mismatch.
  if (auto origin = request.find(http::field::origin); origin != request.end()) {
    facts.origin = net::to_std(origin->value());
  }
  facts.secret_header = net::to_std(request[kSecretHeader]);
  facts.protocols = net::to_std(request[http::field::sec_websocket_protocol]);
  facts.target = net::to_std(request.target());
  facts.upgrade = exchange.is_websocket_upgrade();
  facts.get = request.method() == http::verb::get || request.method() == http::verb::head;

  // Comes before any choice by path, so the Host and Origin rules hold for the interface's files
  // as well.
  Access access = check_access(facts, port(), secret_);
  if (access == Access::kDenied) {
    co_await exchange.respond(forbidden());
    co_return;
  }
  // A copy owned by the coroutine; `path` and the transfer id are views into it and are used
  // across suspensions.
  std::string target(facts.target);
  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  if (path == "/__velto/ws") {
    if (!facts.upgrade) {
      co_await exchange.respond(forbidden());
      co_return;
    }
    co_await serve_websocket(exchange, label_from_target(target));
    co_return;
  }
  // check_access allows an upgrade on the strength of its subprotocol, whatever the path, so
  // upgrades elsewhere than the bridge are turned away here.
  if (facts.upgrade) {
    co_await exchange.respond(forbidden());
    co_return;
  }
  if (path == "/__velto/shell.js") {
    nlohmann::json config = {
        {"transport", "ws"},
        {"label", label_from_target(target)},
        {"app", {{"name", "Velto AI"}, {"version", core::kVersion}, {"identifier", "com.marrowfield.velto-ai"}}}};
    std::string body(shell_script_source());
    // The source must end as an expression that can be called. The appended text calls it with the
    // configuration, as in ({"label":"main", ...}); and so starts the shell.
    body += "(" + config.dump() + ");\n";
    co_await exchange.respond(net::make_response(http::status::ok, std::move(body), "text/javascript; charset=utf-8"));
    co_return;
  }
  if (path.starts_with(kTransferPath)) {
    co_await serve_transfer(exchange, path.substr(kTransferPath.size()));
    co_return;
  }
  // serve_route repeats this lookup and uses the result unchecked, so it may be reached only when
  // this one succeeded.
  if (route_for_path(path, facts.get)) {
    co_await serve_route(exchange, path);
    co_return;
  }
  // Everything left is treated as a file of the interface. The whole target is passed on because
  // serve_page also reads the query.
  co_await serve_page(exchange, target);
}

// The transfers of the pages, to a request that holds the secret (checked
// with every request under kTransferPath): GET fetches the bytes of one
// answer once; POST adds a piece to an upload.
net::asio::awaitable<void> BrowserHost::serve_transfer(net::HttpExchange& exchange, std::string_view id) {
  const auto& request = exchange.request();
  if (request.method() == http::verb::post) {
    std::string piece = exchange.take_body();
    // An HTTP request is not tied to a connected page, so nullptr stands where the page would be
    // and the id names the transfer.
    auto refused = bridge_.transfers()->append(
        nullptr, id, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    if (refused) {
      // The refusal's text decides the status: an unknown id gives 404 and any other refusal 400.
      // The comparison works only while append uses this very sentence.
      auto status = *refused == unknown_transfer_text() ? http::status::not_found : http::status::bad_request;
      co_await exchange.respond(error_response(status, *refused));
      co_return;
    }
    co_await exchange.respond(net::make_response(http::status::ok, "{\"ok\":null}", "application/json"));
    co_return;
  }
  // HEAD is refused as well, although check_access counts it with GET: taking a download uses it
  // up.
  if (request.method() != http::verb::get) {
    auto response = net::make_response(http::status::method_not_allowed, "");
    response.set(http::field::allow, "GET, POST");
    co_await exchange.respond(std::move(response));
    co_return;
  }
  // The bytes leave the store here. A second GET for the same id, even after a broken download,
  // gets 404.
  auto bytes = bridge_.transfers()->take_download(nullptr, id);
  if (!bytes) {
    co_await exchange.respond(error_response(http::status::not_found, bytes.error()));
    co_return;
  }
  co_await send_bytes(exchange, std::move(*bytes));
}

// Writes the bytes in pieces from their one buffer, which is freed when the
// last piece left or the page went away.
net::asio::awaitable<void> BrowserHost::send_bytes(net::HttpExchange& exchange, ByteBuffer bytes) {
  net::HeaderList headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
  if (!co_await exchange.start_chunked(http::status::ok, headers)) co_return;
  // 2.5 MiB go out as pieces of 1, 1 and 0.5 MiB. An empty buffer writes no piece and ends as an
  // empty body.
  for (std::size_t at = 0; at < bytes.size(); at += kDownloadPiece) {
    std::size_t piece = std::min(kDownloadPiece, bytes.size() - at);
    // A failed write means the client has gone; returning frees the buffer at once.
    if (!co_await exchange.write_chunk({reinterpret_cast<const char*>(bytes.data()) + at, piece})) co_return;
  }
  co_await exchange.finish_chunked();
}

net::asio::awaitable<void> BrowserHost::serve_page(net::HttpExchange& exchange, std::string_view target) {
  const auto& request = exchange.request();
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = net::make_response(http::status::method_not_allowed, "");
    response.set(http::field::allow, "GET, HEAD");
    co_await exchange.respond(std::move(response));
    co_return;
  }
  ServedAsset asset = lookup_asset(target);
  // A copy, because the asset's bytes belong to the shared cache and the shell tag is inserted
  // into this page only.
  std::string body(asset.bytes);
  auto response = net::make_response(http::status::ok, "", asset.media_type);
  if (asset.is_html) {
    response.set("Content-Security-Policy", content_security_policy());
    if (query_value(target, "shell") != "off") {
      std::string tag = "<script src=\"/__velto/shell.js?window=" + label_from_target(target) + "\"></script>";
      // The tag goes before the first script so that the shell has run when the page's own scripts
      // begin. A page without scripts gets it at the end of the head, and one with neither is sent
      // unchanged.
      auto at = body.find("<script");
      if (at == std::string::npos) at = body.find("</head>");
      if (at != std::string::npos) body.insert(at, tag);
    }
  }
  response.body() = std::move(body);
  // The response was made with an empty body, so its length must be worked out again now that the
  // body is in place.
  response.prepare_payload();
  co_await exchange.respond(std::move(response));
}

net::asio::awaitable<void> BrowserHost::serve_websocket(net::HttpExchange& exchange, std::string label) {
  // The browser fails a handshake that does not echo the offered subprotocol.
  auto protocol = secret_protocol(net::to_std(exchange.request()[http::field::sec_websocket_protocol]), secret_);
  net::HeaderList answer_headers = {{"Sec-WebSocket-Protocol", protocol}};
  auto session = co_await exchange.accept_websocket(answer_headers);
  if (!session) co_return;
  session->set_read_limit(options_.ws_read_limit);
  auto page = std::make_shared<WsPage>(session, label, options_.page_backlog);
  // Weak: the session keeps this until it fires or ends. A page that is gone
  // may still leave a stuck queue behind its close, which goes the same way.
  session->watch_stall(options_.page_backlog, options_.page_stall,
                       [stalled = std::weak_ptr<WsPage>(page), left = std::weak_ptr<net::WebSocketSession>(session),
                        label, patience = options_.page_stall] {
                         std::string why = "it took nothing for " + std::to_string(patience.count()) + " ms";
                         // While the page object lives, give_up also marks it as gone and keeps
                         // the log to one entry. The session is aborted directly only when the
                         // page object no longer exists.
                         if (auto target = stalled.lock()) return target->give_up(why);
                         if (auto orphan = left.lock()) {
                           spdlog::warn("{}", backlog_warning(label, orphan->queued_bytes(), why));
                           orphan->abort();
                         }
                       });
  hub_.add(page);
  {
    std::lock_guard lock(sessions_mutex_);
    // Ended sessions are cleared whenever a new one arrives, so the list does not grow with every
    // reload.
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
  }
  for (;;) {
    // A page far behind on what it was sent makes no new calls until it catches up.
    co_await session->until_below(options_.page_backlog);
    auto text = co_await session->read();
    if (!text) break;
    if (session->last_was_binary()) break;  // pages send JSON only; bytes go over HTTP
    // Plain parsing would keep one of two equal members and say nothing; the duplicate is noted so
    // that the call can be refused.
    auto parsed = core::parse_json_noting_duplicates(*text);
    auto message = std::move(parsed.value);
    if (!message.is_object()) break;  // not a message at all
    auto id_read = call_id(message);
    if (!id_read) {
      // Nothing to answer it with: drop it, and read on.
      spdlog::warn("dropped a bridge message of window {} that has no call id", label);
      continue;
    }
    std::uint64_t id = *id_read;
    // The page names the kind "t"; the bridge reads "kind" (and its type).
    auto t = message.find("t");
    // Overwrites any "kind" the page sent. A missing "t" becomes null, which the bridge's reader
    // treats as no kind at all.
    message["kind"] = t == message.end() ? nlohmann::json() : nlohmann::json(*t);
    std::optional<std::string> refusal;
    // A page cannot tell larger numbers apart: 9007199254740993 reads there as 9007199254740992,
    // so a reply could not be matched to its call with certainty.
    if (id > kMaxCallId) {
      refusal = "The call id " + std::to_string(id) + " is larger than " + std::to_string(kMaxCallId) + ".";
    } else if (parsed.too_deep) {
      refusal = core::json_too_deep_message();
    } else {
      refusal = duplicate_args_refusal(message, parsed.duplicate);
    }
    // Refused calls are answered right here and never reach the blocking pool.
    if (refusal) {
      nlohmann::ordered_json reply = {{"t", "reply"}, {"id", id}, {"err", *refusal}};
      page->send_text(dump_for_page(reply));
      continue;
    }
    // The answer may come long after the page has left. A weak reference lets the page go, and the
    // answer is then dropped.
    std::weak_ptr<WsPage> weak = page;
    auto reply = std::make_shared<SharedAnswer>([weak, id, transfers = bridge_.transfers()](CallAnswer answer) {
      auto target = weak.lock();
      if (!target) return;
      nlohmann::ordered_json reply = {{"t", "reply"}, {"id", id}};
      switch (answer.kind) {
        case CallAnswer::Kind::kJson:
          reply["ok"] = std::move(answer.value);
          break;
        case CallAnswer::Kind::kError:
          reply["err"] = std::move(answer.error);
          break;
        case CallAnswer::Kind::kBytes: {
          // The page fetches the bytes (serve_transfer); the reply names them.
          std::size_t size = answer.bytes.size();
          // The size was taken beforehand because this moves the bytes away.
          auto transfer = transfers->offer_download(target, std::move(answer.bytes));
          // When the bytes cannot be offered, the call is answered with the reason, so the page is
          // not left waiting.
          if (!transfer) {
            reply["err"] = transfer.error();
            break;
          }
          reply["transfer"] = std::move(*transfer);
          reply["size"] = size;
          break;
        }
      }
      target->send_text(dump_for_page(reply));
    });
    // The call runs on the blocking pool, as the window's calls do. Reading
    // waits for it a moment, so quick calls keep their order and a page far
    // behind still stops being read; a call that waits longer (on a child
    // process, say) no longer holds back the page's later calls.
    auto handled = std::make_shared<net::asio::steady_timer>(co_await net::asio::this_coro::executor,
                                                             kInlineCallPatience);
    // The task holds the page itself, not a weak reference, so the page object stays valid while
    // the bridge handles the call. If handling throws, the last function answers through the same
    // `reply`.
    core::post_guarded(
        blocking_, "a call from a page of window " + label,
        [this, message = std::move(message), page, reply, handled] {
          // Declared first so that it is destroyed last, on a normal return and on an exception
          // alike.
          ExpireWhenDone done{handled};
          bridge_.handle(message, page, SharedAnswer::through(reply));
        },
        [reply](const std::string& reason) { reply->give(SharedAnswer::failure_of(reason)); });
    boost::system::error_code waited;
    // A call that takes 20 ms lets reading go on after 20 ms; one that takes 10 s lets it go on
    // after 500 ms, and later calls may then finish first. The error code is ignored because being
    // cancelled is the usual way this wait ends.
    co_await handled->async_wait(net::asio::redirect_error(net::asio::use_awaitable, waited));
  }
  // Marked as gone before the close, so replies still to come are dropped and not queued.
  page->end();
  session->close();
  // Done only for connections whose queue once reached half the limit; for the others there is
  // little to give back.
  if (session->peak_queued_bytes() >= options_.page_backlog / 2) {
    // The answers a page far behind still had in flight are freed over the
    // next moments, in the blocking threads' arenas: hand them back too.
    after(std::chrono::seconds(1), [] { malloc_trim(0); });
  }
}

net::asio::awaitable<void> BrowserHost::serve_route(net::HttpExchange& exchange, std::string_view path) {
  const auto& request = exchange.request();
  // A plain link or form cannot add a header of its own, so only a script that sets it gets past
  // this point.
  if (net::to_std(request["x-velto-ai"]) != "true") {
    co_await exchange.respond(forbidden());
    co_return;
  }
  bool get = request.method() == http::verb::get || request.method() == http::verb::head;
  // handle made the same lookup with the same two values and found a route, so the result is there
  // to use.
  auto route = *route_for_path(path, get);
  // The path is known but takes only POST.
  if (get && !route.get) {
    auto response = net::make_response(http::status::method_not_allowed, "");
    response.set(http::field::allow, "POST");
    co_await exchange.respond(std::move(response));
    co_return;
  }
  nlohmann::json args = nlohmann::json::object();
  // Arguments from a query are all texts, and of a repeated name the last one counts: "a=1&a=2"
  // gives {"a":"2"}.
  if (get) {
    std::string_view target = net::to_std(request.target());
    auto question = target.find('?');
    std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
    while (!query.empty()) {
      auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      auto eq = pair.find('=');
      if (!pair.empty()) {
        // Decoding comes after splitting, so an encoded '&' or '=' stays part of its value:
        // "q=a%26b+c&x" gives {"q":"a&b c","x":""}.
        std::string key = net::percent_decode(pair.substr(0, eq), /*plus_is_space=*/true);
        args[key] = eq == std::string_view::npos ? "" : net::percent_decode(pair.substr(eq + 1), /*plus_is_space=*/true);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  } else if (!request.body().empty()) {
    auto parsed = core::parse_json_noting_duplicates(request.body());
    args = std::move(parsed.value);
    // Tested before the type, so that a body nested too deeply is told so and not that it is no
    // object.
    if (parsed.too_deep) {
      co_await exchange.respond(error_response(http::status::bad_request, core::json_too_deep_message()));
      co_return;
    }
    if (!args.is_object()) {
      co_await exchange.respond(error_response(http::status::bad_request, "The request body is not a JSON object."));
      co_return;
    }
    if (parsed.duplicate) {
      if (auto refusal = core::duplicate_argument_error(route.command, {}, *parsed.duplicate)) {
        co_await exchange.respond(error_response(http::status::bad_request, *refusal));
        co_return;
      }
    }
  }

  // Shared between this coroutine and the callback, as either may be the last to use it.
  auto wait = std::make_shared<AnswerWait>(co_await net::asio::this_coro::executor);
  AnswerFn on_answer = [wait](CallAnswer answer) {
    {
      std::lock_guard lock(wait->mutex);
      wait->answer = std::move(answer);
    }
    // Posted because the callback may run on another thread, and the timer belongs to this
    // coroutine's executor.
    net::asio::post(wait->timer.get_executor(), [wait] { wait->timer.cancel(); });
  };
  nlohmann::json message = nlohmann::json::object();
  // Takes the shape of a page's message, so the bridge reads a route's call exactly as it reads an
  // invoke.
  message["kind"] = std::string("invoke");
  message["cmd"] = std::string(route.command);
  message["args"] = std::move(args);
  auto shared = std::make_shared<SharedAnswer>(std::move(on_answer));
  auto route_call = [&] { bridge_.handle(message, std::make_shared<RoutePage>(), SharedAnswer::through(shared)); };
  core::run_guarded("the route " + std::string(path), route_call,
                    [shared](const std::string& reason) { shared->give(SharedAnswer::failure_of(reason)); });

  boost::system::error_code ec;
  for (;;) {
    {
      std::lock_guard lock(wait->mutex);
      // Looked at before the first wait, since the answer may already be there, and again after
      // each wake-up: only a stored answer ends the loop, not the wake-up itself.
      if (wait->answer) break;
    }
    co_await wait->timer.async_wait(net::asio::redirect_error(net::asio::use_awaitable, ec));
  }
  CallAnswer answer = std::move(*wait->answer);
  switch (answer.kind) {
    case CallAnswer::Kind::kJson:
      co_await exchange.respond(net::make_response(http::status::ok, dump_for_page(answer.value), "application/json"));
      break;
    case CallAnswer::Kind::kBytes:
      // The response can carry the bytes itself, so no transfer is offered as it is for a
      // WebSocket call.
      co_await send_bytes(exchange, std::move(answer.bytes));
      break;
    case CallAnswer::Kind::kError:
      // A failed command is reported as 500, while faults in the request itself were answered with
      // 400 above.
      co_await exchange.respond(error_response(http::status::internal_server_error, answer.error));
      break;
  }
}

}  // namespace velto::desktop
