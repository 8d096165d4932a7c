#include "remote/commands.h"

#include "core/command_handler.h"
#include "remote/endpoints.h"
#include "remote/lifecycle.h"
#include "remote/qr_png.h"
#include "remote/records_json.h"
#include "remote/serve_task.h"
#include "remote/tunnel_commands.h"
#include "remote/tunnel_start.h"

namespace velto::remote {
namespace {

namespace asio = boost::asio;
using core::bound;
using core::named;
using core::optional_named;

StartArgs start_args(std::optional<std::string> model, std::optional<std::string> system_prompt,
                     std::optional<std::string> backend_kind, std::optional<std::string> backend_base,
                     std::optional<std::string> backend_key) {
  return StartArgs{std::move(model), std::move(system_prompt), std::move(backend_kind), std::move(backend_base),
                   std::move(backend_key)};
}

core::Result<Json> remote_qr_code(RemoteServices& remote) {
  reap_ended_tunnel(remote);
  uint16_t port = 0;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  core::SharedGuarded<PairingState> pairing;
  {
    std::lock_guard hold(remote.mutex);
    if (!remote.server_task || remote.server_task->ended()) {
      return core::fail(core::ErrorKind::kUnavailable, "Remote server not running");
    }
    port = remote.port;
    tunnel_url = remote.tunnel_url;
    pairing = remote.pairing;
  }
  std::string url = phone_page_url(tunnel_url, port);
  std::string picture = TRY(render_qr_png(url));
  Json reply;
  reply["passcode"] = pairing->lock()->passcode;
  reply["qr_png_base64"] = std::move(picture);
  reply["url"] = std::move(url);
  return reply;
}

template <typename T>
core::SharedGuarded<T> handle_of(RemoteServices& remote, core::SharedGuarded<T> RemoteServices::*member) {
  std::lock_guard hold(remote.mutex);
  return remote.*member;
}

}  // namespace

void disconnect_remote_device(RemoteServices& remote, const std::string& device_id) {
  auto devices = handle_of(remote, &RemoteServices::devices);
  std::vector<core::CancelToken> ended;
  std::erase_if(*devices->lock(), [&](const RemoteDevice& device) {
    if (device.id != device_id) return false;
    ended.push_back(device.ended);
    return true;
  });
  // Its relays end, and so do its connections: a request in progress on one
  // stops at its next read or write.
  for (const auto& token : ended) token->cancel();
  std::shared_ptr<ServeTask> task;
  {
    std::lock_guard hold(remote.mutex);
    task = remote.server_task;
  }
  if (task && task->server) task->server->close_connections_of(device_id);
}

void register_commands(core::CommandTable& table, RemoteMembers members) {
  auto start_arguments = std::tuple{optional_named<std::string>("model"), optional_named<std::string>("systemPrompt"),
                                    optional_named<std::string>("backendKind"),
                                    optional_named<std::string>("backendBase"),
                                    optional_named<std::string>("backendKey")};
  table.add("start_remote_server",
            core::task_command(
                [](RemoteMembers state, core::Caller caller, std::optional<std::string> model,
                   std::optional<std::string> system_prompt, std::optional<std::string> backend_kind,
                   std::optional<std::string> backend_base,
                   std::optional<std::string> backend_key) -> asio::awaitable<core::Result<Json>> {
                  StartArgs args = start_args(std::move(model), std::move(system_prompt), std::move(backend_kind),
                                              std::move(backend_base), std::move(backend_key));
                  auto reply = co_await start_remote_server(caller.events, state, std::move(args), remote_server_limits());
                  co_return reply;
                },
                bound(members), core::caller(), std::get<0>(start_arguments), std::get<1>(start_arguments),
                std::get<2>(start_arguments), std::get<3>(start_arguments), std::get<4>(start_arguments)));
  table.add("restart_remote_server",
            core::task_command(
                [](RemoteMembers state, core::Caller caller, std::optional<std::string> model,
                   std::optional<std::string> system_prompt, std::optional<std::string> backend_kind,
                   std::optional<std::string> backend_base,
                   std::optional<std::string> backend_key) -> asio::awaitable<core::Result<Json>> {
                  StartArgs args = start_args(std::move(model), std::move(system_prompt), std::move(backend_kind),
                                              std::move(backend_base), std::move(backend_key));
                  auto reply = co_await restart_remote_server(caller.events, state, std::move(args), remote_server_limits());
                  co_return reply;
                },
                bound(members), core::caller(), std::get<0>(start_arguments), std::get<1>(start_arguments),
                std::get<2>(start_arguments), std::get<3>(start_arguments), std::get<4>(start_arguments)));
  table.add("stop_remote_server", core::task_command(
                                      [](RemoteMembers state) -> asio::awaitable<core::Status> {
                                        auto status = co_await stop_remote_server(state);
                                        co_return status;
                                      },
                                      bound(members)));
  table.add("remote_server_status",
            core::task_command(
                [](RemoteMembers state) -> asio::awaitable<Json> {
                  co_return remote_server_status_reply(state.remote_services);
                },
                bound(members)));
  table.add("regenerate_remote_token",
            core::task_command(
                [](RemoteMembers state) -> asio::awaitable<std::string> {
                  co_return regenerate_remote_token(state.remote_services);
                },
                bound(members)));
  table.add("revoke_remote_memory",
            core::sync_command([](RemoteMembers state) { revoke_remote_memory(state.remote_services); },
                               bound(members)));
  table.add("remote_qr_code", core::task_command(
                                  [](RemoteMembers state) -> asio::awaitable<core::Result<Json>> {
                                    co_return remote_qr_code(state.remote_services);
                                  },
                                  bound(members)));
  table.add("set_remote_page_title",
            core::task_command(
                [](RemoteMembers state, std::string title) -> asio::awaitable<void> {
                  handle_of(state.remote_services, &RemoteServices::page_title)->set(std::move(title));
                  co_return;
                },
                bound(members), named<std::string>("title")));
  table.add("set_remote_permissions",
            core::task_command(
                [](RemoteMembers state, RemotePermissions permissions) -> asio::awaitable<void> {
                  handle_of(state.remote_services, &RemoteServices::permissions)->set(permissions);
                  if (!permissions.process_control) {
                    // Open ComfyUI relays end with the switch, not only new ones.
                    auto relays = handle_of(state.remote_services, &RemoteServices::relay_revocation);
                    core::CancelToken ended;
                    {
                      auto current = relays->lock();
                      ended = std::exchange(*current, core::make_cancel_token());
                    }
                    ended->cancel();
                  }
                  co_return;
                },
                bound(members), named<RemotePermissions>("permissions")));
  table.add("disconnect_remote_device",
            core::task_command(
                [](RemoteMembers state, std::string device_id) -> asio::awaitable<void> {
                  disconnect_remote_device(state.remote_services, device_id);
                  co_return;
                },
                bound(members), named<std::string>("deviceId")));
  table.add("remote_connected_devices",
            core::task_command(
                [](RemoteMembers state) -> asio::awaitable<Json> {
                  auto devices = handle_of(state.remote_services, &RemoteServices::devices);
                  co_return devices_json(devices->snapshot());
                },
                bound(members)));
  table.add("start_tunnel", core::task_command(
                                [](RemoteMembers state) -> asio::awaitable<core::Result<std::string>> {
                                  auto url = co_await start_tunnel_body(state.remote_services);
                                  co_return url;
                                },
                                bound(members)));
  table.add("stop_tunnel", core::task_command(
                               [](RemoteMembers state) -> asio::awaitable<void> {
                                 stop_tunnel(state.remote_services);
                                 co_return;
                               },
                               bound(members)));
  table.add("tunnel_status", core::task_command(
                                 [](RemoteMembers state) -> asio::awaitable<Json> {
                                   co_return tunnel_status_reply(state.remote_services);
                                 },
                                 bound(members)));
}

}  // namespace velto::remote
