#include "remote/tunnel_start.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/lossy_utf8.h"
#include "net/async_http.h"
#include "process/child_env_scrub.h"
#include "process/job_group.h"
#include "process/now_unix_secs.h"
#include "process/output_pumps.h"
#include "process/spawn.h"
#include "remote/cloudflared_fetch.h"
#include "remote/lifecycle.h"
#include "remote/tunnel_stop.h"

namespace velto::remote {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr const char* kTarget = "velto_ai::commands::remote";
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

core::Error failure(std::string text) { return core::Error::make(core::ErrorKind::kOther, std::move(text)); }

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct SpawnedTunnel {
  uint32_t pid = 0;
  platform::UniqueFd error_output;
};

core::Result<SpawnedTunnel> spawn_tunnel_process(RemoteServices& remote, process::ChildCommand command) {
  command.stdin_mode = process::Stdio::kNull;
  // cloudflared logs to its error output; its standard output is never read.
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) {
    std::string text = core::error_text(child.error());
    core::log::error(kTarget, "cloudflared tunnel spawn failed", {{"error", text}});
    return std::unexpected(failure("Failed to start cloudflared: " + text));
  }
  process::assign_to_job_object(child->id());
  SpawnedTunnel spawned{child->id(), child->take_stderr()};
  if (!spawned.error_output.valid()) {
    kill_tunnel_process(std::move(*child));
    return std::unexpected(failure("cloudflared had no stderr handle"));
  }
  std::optional<process::ChildHandle> older;
  {
    std::lock_guard hold(remote.mutex);
    older.swap(remote.tunnel_child);
    remote.tunnel_child.emplace(std::move(*child));
  }
  if (older) kill_tunnel_process(std::move(*older));
  return spawned;
}

}  // namespace

void tunnel_output_reader(TunnelUrlSlot slot, int fd) {
  core::LineReader reader(fd);
  for (std::string raw; reader.next(raw);) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    std::string line = process::lossy_utf8(raw);
    core::say("[Tunnel] " + line);
    if (auto url = pick_tunnel_url(line)) slot->set(std::move(*url));
  }
}

asio::awaitable<core::Result<std::string>> start_tunnel_body(RemoteServices& remote, TunnelTimings timings) {
  uint16_t port = 0;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  if (!remote_server_running(remote)) {
    co_return std::unexpected(failure("Remote server not running. Start it first."));
  }
  {
    std::lock_guard hold(remote.mutex);
    port = remote.port;
    tunnel_url = remote.tunnel_url;
  }

  const fs::path program = cloudflared_path();
  core::Status present;
  co_await net::run_on_helper_thread(
      [&] { present = ensure_cloudflared(program, cloudflared_release(), process::now_unix_secs()); });
  if (!present) co_return std::unexpected(present.error());

  auto command = core::child_command_str(program.string());
  command.args = {"tunnel", "--url", "http://127.0.0.1:" + std::to_string(port)};
  auto spawned = spawn_tunnel_process(remote, std::move(command));
  if (!spawned) co_return std::unexpected(spawned.error());
  const uint32_t pid = spawned->pid;
  core::log::info(kTarget, "tunnel started", {{"pid", pid}, {"port", port}});
  core::say("[Tunnel] cloudflared started (PID " + std::to_string(pid) + "), tunneling localhost:" +
            std::to_string(port));

  TunnelUrlSlot slot = core::make_shared_guarded(std::optional<std::string>{});
  std::thread([slot, fd = std::move(spawned->error_output)]() mutable { tunnel_output_reader(slot, fd.get()); })
      .detach();

  std::optional<std::string> url;
  for (int poll = 0; poll < timings.url_polls && !url; ++poll) {
    co_await pause(timings.url_poll_interval);
    url = slot->snapshot();
  }

  if (url) {
    // Stored before the probe: the Host guard lets in only the tunnel's
    // host that it knows, and the probe arrives with that host.
    tunnel_url->set(*url);
    for (int attempt = 0; attempt < timings.probe_attempts; ++attempt) {
      net::HttpRequest probe;
      probe.url = *url + "/mobile";
      probe.total_timeout = timings.probe_timeout;
      probe.resolve = timings.probe_resolve;
      probe.ca_file = cloudflared_release().ca_file;  // set only in test builds
      auto outcome = co_await net::async_http_call(std::move(probe));
      if (outcome.response && outcome.response->head.status >= 200 && outcome.response->head.status <= 299) break;
      co_await pause(timings.probe_pause);
    }
    co_return *url;
  }

  core::log::warn(kTarget, "tunnel URL did not appear within 15s", {{"pid", pid}});
  std::optional<process::ChildHandle> own;
  {
    std::lock_guard hold(remote.mutex);
    if (remote.tunnel_child && remote.tunnel_child->id() == pid) own.swap(remote.tunnel_child);
  }
  if (own) kill_tunnel_process(std::move(*own));
  tunnel_url->set(std::nullopt);
  co_return std::unexpected(failure(
      "Cloudflare tunnel started but no public URL appeared within 15 s (cloudflared PID " + std::to_string(pid) +
      "). This usually means cloudflared can't reach Cloudflare's edge. Check your firewall or VPN, then click Stop "
      "and start again with Dispatch, Internet. LAN dispatch still works in the meantime."));
}

}  // namespace velto::remote
