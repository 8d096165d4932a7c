#include "remote/router.h"

#include <cstdlib>

#include "net/json_response.h"
#include "platform/lan_address.h"
#include "remote/agent_tool.h"
#include "remote/chat_event.h"
#include "remote/endpoints.h"
#include "remote/pairing.h"
#include "remote/proxy.h"
#include "remote/request_context.h"
#include "remote/request_rules.h"
#include "remote/ws_relay.h"

namespace velto::remote {
namespace {

using net::http::status;
using net::http::verb;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The routes serve_remote_request answers itself (they wait on other work);
// listed so another method gets 405.
net::Response answered_before_table(RemoteRequest&) { return empty_reply(status::internal_server_error); }

using RouteHandler = net::Response (*)(RemoteRequest&);

struct Route {
  std::string_view path;
  verb method;
  RouteHandler handler;
};

// Exact paths; a path listed here with another method answers 405.
constexpr Route kRoutes[] = {
    {"/remote-api/auth", verb::post, remote_auth},
    {"/remote-api/status", verb::get, remote_status},
    {"/remote-api/status/full", verb::get, remote_status_full},
    {"/remote-api/qr", verb::get, remote_qr},
    {"/remote-api/devices", verb::get, remote_devices},
    {"/remote-api/disconnect", verb::post, remote_disconnect},
    {"/remote-api/permissions", verb::get, get_remote_permissions},
    {"/remote-api/permissions", verb::post, post_remote_permissions},
    {"/remote-api/config", verb::get, remote_config},
    {"/remote-api/chat-event", verb::post, remote_chat_event},
    {"/remote-api/agent-tool", verb::post, answered_before_table},
    {"/ws", verb::get, websocket_not_upgraded},
    {"/mobile", verb::get, mobile_page},
    {"/", verb::get, root_redirect},
};

// The proxy routes take their bare prefix too: "/comfyui/" is ComfyUI's own
// page, relayed as "/". "/api" and "/comfyui" alone are not under them.
bool under_prefix(std::string_view path, std::string_view prefix) { return path.starts_with(prefix); }

net::Response route(RemoteRequest& request) {
  const std::string& path = request.path;
  verb method = request.exchange.request().method();
  if (method == verb::head) method = verb::get;
  bool listed = false;
  for (const auto& entry : kRoutes) {
    if (entry.path != path) continue;
    listed = true;
    if (entry.method == method) return entry.handler(request);
  }
  if (listed) return empty_reply(status::method_not_allowed);
  return root_redirect(request);
}

// The answer of the guard, when it refuses the request.
std::optional<net::Response> guard(RemoteRequest& request) {
  auto host = request.header("host").value_or("");
  // An address or "localhost" passes without the machine's name or the
  // tunnel's host, which cost a system call and a lock to look up.
  if (!host_is_allowed(host, "", "")) {
    std::string tunnel_host;
    if (auto tunnel = request.state.tunnel_url->snapshot()) tunnel_host = url_host(*tunnel);
    std::string machine = platform::machine_host_name().value_or("");
    if (!host_is_allowed(host, machine, tunnel_host)) return text_reply(status::forbidden, "Unknown host.");
  }
  const auto& head = request.exchange.request();
  verb method = head.method();
  bool websocket = request.path == "/ws" && request.exchange.is_websocket_upgrade();
  bool changes_state = method != verb::get && method != verb::head && method != verb::options;
  if (websocket || changes_state) {
    auto origin = request.header("origin");
    if (origin && !origin_is_allowed(*origin, host)) {
      return text_reply(status::forbidden, "Cross-origin request refused.");
    }
  }
  return std::nullopt;
}

}  // namespace

uint64_t remote_body_limit(const net::Request& head, bool has_session) {
  std::string_view path = path_of(net::to_std(head.target()));
  // The pairing code and the unprotected pages need no more; a request
  // without a session reads no more before it is refused.
  if (!has_session || !is_protected_path(path)) return 4 * kKiB;
  if (path == "/remote-api/chat-event") return kMiB;
  if (path == "/remote-api/agent-tool") return 64 * kMiB;
  if (under_prefix(path, "/api/") || under_prefix(path, "/comfyui/")) return 100 * kMiB;
  return 64 * kKiB;
}

RemoteServerLimits remote_server_limits() {
  RemoteServerLimits limits;
#ifdef VELTO_TEST_BUILD
  if (const char* wait = std::getenv("KH_REMOTE_GUEST_IDLE_MS"); wait != nullptr && *wait != '\0') {
    limits.guest_idle_timeout = std::chrono::milliseconds(std::strtoul(wait, nullptr, 10));
  }
#endif
  return limits;
}

net::ServerOptions remote_server_options(uint16_t port, const RemoteServerLimits& limits,
                                         std::shared_ptr<const RemoteRouterState> state) {
  net::ServerOptions options;
  options.address = "0.0.0.0";
  options.port = port;
  options.backlog = 1024;
  options.head_limit = 16 * kKiB;
  options.head_timeout = limits.head_timeout;
  options.idle_timeout = limits.idle_timeout;
  options.guest_idle_timeout = limits.guest_idle_timeout;
  options.max_connections_per_peer = 64;
  options.max_connections = 512;
  options.body_limit = 100 * kMiB;
  options.body_limit_for = [](const net::Request& head, const std::optional<std::string>& owner) {
    return remote_body_limit(head, owner.has_value());
  };
  // A request's owner is the paired device whose session it carries: its
  // connection then waits the full idle time and is never closed to make
  // room for others, and disconnecting the device closes it.
  options.request_owner = [state](const net::Request& head) -> std::optional<std::string> {
    if (!state) return std::nullopt;
    return session_device(*state, head);
  };
  options.hand_oversized_bodies = true;
  return options;
}

std::string RemoteRequest::peer() const { return exchange.remote_endpoint().address().to_string(); }

std::optional<std::string> RemoteRequest::header(std::string_view name) const {
  const auto& head = exchange.request();
  auto it = head.find(net::beast::string_view(name.data(), name.size()));
  if (it == head.end()) return std::nullopt;
  return std::string(net::to_std(it->value()));
}

net::Response text_reply(status code, std::string text) { return net::make_response(code, std::move(text)); }

net::Response empty_reply(status code) {
  net::Response response{code, 11};
  response.prepare_payload();
  return response;
}

net::Response forbidden_text_reply(std::string text) { return text_reply(status::forbidden, std::move(text)); }

net::Response remote_tool_error_reply(std::string text) {
  nlohmann::ordered_json body;
  body["error"] = std::move(text);
  return net::json_response(body);
}

boost::asio::awaitable<void> send(RemoteRequest& request, net::Response response) {
  for (const auto& [name, value] : request.extra_headers) response.insert(name, value);
  co_await request.exchange.respond(std::move(response));
}

boost::asio::awaitable<void> serve_remote_request(net::HttpExchange& exchange,
                                                  std::shared_ptr<const RemoteRouterState> state) {
  std::string_view target = net::to_std(exchange.request().target());
  auto mark = target.find('?');
  RemoteRequest request{exchange, *state, std::string(target.substr(0, mark)),
                        mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1)),
                        std::nullopt, {}};
  request.extra_headers.emplace_back("vary", std::string(kVary));
  std::optional<net::Response> answer = guard(request);
  if (!answer && exchange.request().method() == verb::options) answer = empty_reply(status::ok);
  if (!answer) answer = require_remote_session(request);
  if (!answer) answer = refuse_when_memory_revoked(request);
  if (!answer && under_prefix(request.path, "/api/")) answer = co_await proxy_ollama(request);
  if (!answer && under_prefix(request.path, "/comfyui/")) answer = co_await proxy_comfyui(request);
  if (!answer && request.path == "/remote-api/agent-tool" && exchange.request().method() == verb::post) {
    answer = co_await remote_agent_tool(request);
  }
  if (!answer && request.path == "/ws" && exchange.request().method() == verb::get) {
    answer = co_await proxy_comfyui_ws(request);
    if (!answer) co_return;  // upgraded: the relay owns the connection
  }
  if (!answer) answer = route(request);
  co_await send(request, std::move(*answer));
}

}  // namespace velto::remote
