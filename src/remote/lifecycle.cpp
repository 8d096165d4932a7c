#include "remote/lifecycle.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <system_error>

#include "core/logging.h"
#include "core/text.h"
#include "engine/engine_key.h"
#include "net/loopback_http.h"
#include "process/process_table.h"
#include "remote/endpoints.h"
#include "remote/records_json.h"
#include "remote/secrets.h"
#include "remote/serve_task.h"
#include "remote/tunnel_commands.h"
#include "remote/tunnel_stop.h"

namespace velto::remote {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kTarget = "velto_ai::commands::remote";
constexpr uint64_t kPasscodeLifetime = 900;
constexpr auto kLifecycleWait = std::chrono::seconds(15);

void console(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string bind_address(uint16_t port) { return "0.0.0.0:" + std::to_string(port); }

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// One GET of the server's own status route, within 400 ms.
asio::awaitable<bool> status_answers(uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  boost::system::error_code ec;
  stream.expires_after(std::chrono::milliseconds(400));
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  http::request<http::empty_body> request{http::verb::get, "/remote-api/status", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  co_return response.result_int() >= 200 && response.result_int() < 300;
}

asio::awaitable<void> self_check(uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  for (int attempt = 0; attempt < 25; ++attempt) {
    if (co_await status_answers(port)) co_return;
    asio::steady_timer pause(executor, std::chrono::milliseconds(200));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

bool is_orphan_tunnel(std::string_view name, std::string_view command_line, uint16_t port) {
  std::string lowered = core::to_lower_ascii(name);
  if (lowered != "cloudflared" && lowered != "cloudflared.exe") return false;
  const std::string wanted = std::to_string(port);
  for (std::string_view prefix : {std::string_view("127.0.0.1:"), std::string_view("localhost:")}) {
    for (auto at = command_line.find(prefix); at != std::string_view::npos; at = command_line.find(prefix, at + 1)) {
      auto digits_at = at + prefix.size();
      auto end = digits_at;
      while (end < command_line.size() && command_line[end] >= '0' && command_line[end] <= '9') ++end;
      if (command_line.substr(digits_at, end - digits_at) == wanted) return true;
    }
  }
  return false;
}

int kill_orphan_tunnels(uint16_t port) {
  const uid_t me = getuid();
  int killed = 0;
  for (const auto& [pid, entry] : process::process_table_snapshot()) {
    if (entry.zombie || !entry.owner || *entry.owner != me) continue;
    std::string command_line;
    for (const auto& arg : entry.cmd) {
      if (!command_line.empty()) command_line += ' ';
      command_line += arg;
    }
    if (!is_orphan_tunnel(entry.name, command_line, port)) continue;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  }
  return killed;
}

bool remote_server_running(RemoteServices& remote) {
  std::lock_guard hold(remote.mutex);
  return remote.server_task && !remote.server_task->ended();
}

asio::awaitable<core::Result<core::AsyncLock::Permit>> acquire_lifecycle_lock(RemoteServices& remote) {
  std::shared_ptr<core::AsyncLock> lock;
  {
    std::lock_guard hold(remote.mutex);
    lock = remote.lifecycle_lock;
  }
  auto permit = co_await lock->acquire_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLifecycleWait));
  if (!permit) {
    co_return core::fail(core::ErrorKind::kTimedOut,
                         "Remote lifecycle is busy. Wait for the current operation, then try again.");
  }
  co_return std::move(*permit);
}

asio::awaitable<core::Result<Json>> start_remote_server_body(std::shared_ptr<core::EventSink> app,
                                                             RemoteMembers state, StartArgs args,
                                                             RemoteServerLimits limits) {
  RemoteServices& remote = state.remote_services;
  auto router = std::make_shared<RemoteRouterState>();
  router->app = std::move(app);
  router->backend_kind = args.backend_kind.value_or("ollama");
  router->backend_base = args.backend_base.value_or("");
  std::string completions = strip_trailing_slashes(router->backend_base) + "/chat/completions";
  if (engine::is_localhost_url(completions, engine::engine_ports_in_use(state))) {
    router->backend_key = engine::engine_api_key();
  } else {
    router->backend_key = args.backend_key.value_or("");
  }
  uint16_t port = 0;
  {
    std::lock_guard hold(remote.mutex);
    if (remote.server_task && !remote.server_task->ended()) {
      co_return core::fail(core::ErrorKind::kInvalidArgument, "Remote server already running");
    }
    // A serve task that ended by itself counts as stopped.
    remote.server_task.reset();
    remote.memory_revocation = core::make_cancel_token();
    router->comfy_port = state.comfyui_port.snapshot();
    router->comfy_host = state.comfyui_host.snapshot();
    router->ollama_base = state.ollama_base.snapshot();
    router->memory_revocation = remote.memory_revocation;
    router->relay_revocation = remote.relay_revocation;
    router->session_key = remote.session_key;
    router->pairing = remote.pairing;
    router->permissions = remote.permissions;
    router->devices = remote.devices;
    router->tunnel_url = remote.tunnel_url;
    router->model = remote.model;
    router->system_prompt = remote.system_prompt;
    router->page_title = remote.page_title;
    router->sources = remote.sources;
    router->agent_tools = remote.agent_tools;
    port = remote.port;
  }
  router->port = port;
  router->app_state = &remote;
  const RemoteSources& sources = *router->sources;
  const std::string passcode = new_passcode(sources);
  const uint64_t now = sources.now();
  router->session_key->set(new_session_key(sources));
  {
    auto pairing = router->pairing->lock();
    pairing->passcode = passcode;
    pairing->passcode_expires_at = now + kPasscodeLifetime;
    pairing->failures.clear();
    pairing->recent_failures.clear();
    pairing->all_locked_until = 0;
  }
  router->devices->lock()->clear();
  router->model->set(args.model.value_or(""));
  router->system_prompt->set(args.system_prompt.value_or(""));

  if (int killed = kill_orphan_tunnels(port); killed > 0) {
    console("[Tunnel] Killed " + std::to_string(killed) + " orphaned cloudflared tunnel(s) on port " +
            std::to_string(port));
    core::log::warn(kTarget, "orphaned cloudflared tunnel(s) killed before bind", {{"count", killed}, {"port", port}});
  }

  console("[Remote] Server starting on " + bind_address(port));
  core::log::info(kTarget, "remote server connect", {{"port", port}});

  auto task = std::make_shared<ServeTask>();
  auto options = remote_server_options(port, limits, router);
  options.on_accept_loop_failed = [failed = task->failed](const std::string& error) {
    failed->store(true);
    std::fprintf(stderr, "[Remote] Serving exited: %s\n", error.c_str());
    std::fflush(stderr);
    core::log::error(kTarget, "remote server serving exited", {{"error", error}});
  };
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  router->upstream_connections = std::make_shared<net::LoopbackHttpPool>(io);
  std::shared_ptr<const RemoteRouterState> shared_router = router;
  auto started = net::HttpServer::start(io, options, [shared_router](net::HttpExchange& exchange) {
    return serve_remote_request(exchange, shared_router);
  });
  if (!started) {
    int code = started.error().os_code;
    std::string reason = code != 0 ? std::system_category().message(code) : started.error().message;
    core::log::error(kTarget, "remote server bind failed", {{"error", reason}, {"port", port}});
    co_return core::fail(core::ErrorKind::kIo, "Could not bind " + bind_address(port) + ": " + reason +
                                                   ". Another instance may be running — try Stop first.");
  }
  task->server = *started;
  {
    std::lock_guard hold(remote.mutex);
    remote.server_task = task;
  }
  co_await self_check(port);

  std::string lan = "http://" + lan_address() + ":" + std::to_string(port);
  core::log::info(kTarget, "remote server started", {{"port", port}});
  Json reply;
  reply["lanUrl"] = lan;
  reply["mobileUrl"] = lan + "/mobile";
  reply["passcode"] = passcode;
  reply["passcodeExpiresAt"] = now + kPasscodeLifetime;
  reply["permissions"] = permissions_json(router->permissions->snapshot());
  reply["port"] = port;
  co_return reply;
}

asio::awaitable<core::Status> stop_remote_server_body(RemoteMembers state) {
  RemoteServices& remote = state.remote_services;
  std::shared_ptr<ServeTask> task;
  std::optional<process::ChildHandle> tunnel;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  {
    std::lock_guard hold(remote.mutex);
    remote.memory_revocation->cancel();
    task = std::exchange(remote.server_task, nullptr);
    tunnel.swap(remote.tunnel_child);
    tunnel_url = remote.tunnel_url;
  }
  if (tunnel) kill_tunnel_process(std::move(*tunnel));
  tunnel_url->set(std::nullopt);
  if (!task) co_return core::Status{};
  bool failed_by_itself = task->ended();
  if (task->server) co_await task->server->close_listener();
  if (failed_by_itself) co_return core::fail(core::ErrorKind::kOther, "Remote server shutdown failed.");
  console("[Remote] Server stopped");
  core::log::info(kTarget, "remote server disconnected");
  co_return core::Status{};
}

asio::awaitable<core::Result<Json>> start_remote_server(std::shared_ptr<core::EventSink> app, RemoteMembers state,
                                                        StartArgs args, RemoteServerLimits limits) {
  auto permit = co_await acquire_lifecycle_lock(state.remote_services);
  if (!permit) co_return std::unexpected(permit.error());
  auto reply = co_await start_remote_server_body(std::move(app), state, std::move(args), limits);
  co_return reply;
}

asio::awaitable<core::Status> stop_remote_server(RemoteMembers state) {
  {
    std::lock_guard hold(state.remote_services.mutex);
    state.remote_services.memory_revocation->cancel();
  }
  auto permit = co_await acquire_lifecycle_lock(state.remote_services);
  if (!permit) co_return std::unexpected(permit.error());
  auto status = co_await stop_remote_server_body(state);
  co_return status;
}

asio::awaitable<core::Result<Json>> restart_remote_server(std::shared_ptr<core::EventSink> app, RemoteMembers state,
                                                          StartArgs args, RemoteServerLimits limits) {
  auto permit = co_await acquire_lifecycle_lock(state.remote_services);
  if (!permit) co_return std::unexpected(permit.error());
  auto stopped = co_await stop_remote_server_body(state);
  if (!stopped) co_return std::unexpected(stopped.error());
  auto reply = co_await start_remote_server_body(std::move(app), state, std::move(args), limits);
  co_return reply;
}

Json remote_server_status_reply(RemoteServices& remote) {
  reap_ended_tunnel(remote);
  bool running = false;
  bool busy = false;
  uint16_t port = 0;
  bool tunnel_active = false;
  core::SharedGuarded<PairingState> pairing;
  core::SharedGuarded<RemotePermissions> permissions;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  std::shared_ptr<const RemoteSources> sources;
  {
    std::lock_guard hold(remote.mutex);
    running = remote.server_task && !remote.server_task->ended();
    busy = !remote.lifecycle_lock->try_acquire().has_value();
    port = remote.port;
    tunnel_active = remote.tunnel_child.has_value();
    pairing = remote.pairing;
    permissions = remote.permissions;
    tunnel_url = remote.tunnel_url;
    sources = remote.sources;
  }
  const uint64_t now = sources->now();
  std::string passcode;
  uint64_t expires_at = 0;
  {
    auto held = pairing->lock();
    if (running && !held->passcode.empty() && now >= held->passcode_expires_at) {
      held->passcode = new_passcode(*sources);
      held->passcode_expires_at = now + kPasscodeLifetime;
      console("[Remote] Passcode auto-regenerated (expired)");
    }
    passcode = held->passcode;
    expires_at = held->passcode_expires_at;
  }
  std::string lan = running ? "http://" + lan_address() + ":" + std::to_string(port) : std::string();
  Json reply;
  reply["lanUrl"] = lan;
  reply["lifecycleBusy"] = busy;
  reply["mobileUrl"] = running ? lan + "/mobile" : std::string();
  reply["passcode"] = running ? passcode : std::string();
  reply["passcodeExpiresAt"] = running ? expires_at : 0;
  reply["permissions"] = permissions_json(permissions->snapshot());
  reply["port"] = port;
  reply["running"] = running;
  reply["tunnelActive"] = tunnel_active;
  reply["tunnelUrl"] = tunnel_url->snapshot().value_or("");
  return reply;
}

std::string regenerate_remote_token(RemoteServices& remote) {
  core::SharedGuarded<PairingState> pairing;
  std::shared_ptr<const RemoteSources> sources;
  {
    std::lock_guard hold(remote.mutex);
    pairing = remote.pairing;
    sources = remote.sources;
  }
  std::string passcode = new_passcode(*sources);
  auto held = pairing->lock();
  held->passcode = passcode;
  held->passcode_expires_at = sources->now() + kPasscodeLifetime;
  return passcode;
}

void revoke_remote_memory(RemoteServices& remote) {
  std::lock_guard hold(remote.mutex);
  remote.memory_revocation->cancel();
}

}  // namespace velto::remote
