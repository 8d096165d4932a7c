// The remote server's lifecycle: start, stop, restart, status, a new pass
// code and the memory revocation.
//
//   start_remote_server_body  orphaned tunnels killed, bind on
//                             0.0.0.0:<port>, serve, self-check; replies
//                             {lanUrl, mobileUrl, passcode, passcodeExpiresAt,
//                             permissions, port}
//   stop_remote_server_body   revocation first, tunnel ended, serving stopped
//   remote_server_status_reply  never waits for the lifecycle permit
//
// Console lines go to standard output; log events carry the target
// velto_ai::commands::remote. Thread-safe: the lifecycle permit serialises
// start, stop and restart.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async_lock.h"
#include "core/event_sink.h"
#include "core/result.h"
#include "remote/members.h"
#include "remote/router.h"

namespace velto::remote {

using Json = nlohmann::ordered_json;

struct StartArgs {
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<std::string> backend_kind;
  std::optional<std::string> backend_base;
  std::optional<std::string> backend_key;
};

// The running server: its listener and whether serving ended by itself.
class ServeTask;

boost::asio::awaitable<core::Result<core::AsyncLock::Permit>> acquire_lifecycle_lock(RemoteServices& remote);

boost::asio::awaitable<core::Result<Json>> start_remote_server_body(std::shared_ptr<core::EventSink> app,
                                                                    RemoteMembers state, StartArgs args,
                                                                    RemoteServerLimits limits = {});
boost::asio::awaitable<core::Status> stop_remote_server_body(RemoteMembers state);

boost::asio::awaitable<core::Result<Json>> start_remote_server(std::shared_ptr<core::EventSink> app,
                                                               RemoteMembers state, StartArgs args,
                                                               RemoteServerLimits limits = {});
boost::asio::awaitable<core::Status> stop_remote_server(RemoteMembers state);
boost::asio::awaitable<core::Result<Json>> restart_remote_server(std::shared_ptr<core::EventSink> app,
                                                                 RemoteMembers state, StartArgs args,
                                                                 RemoteServerLimits limits = {});
Json remote_server_status_reply(RemoteServices& remote);
std::string regenerate_remote_token(RemoteServices& remote);
void revoke_remote_memory(RemoteServices& remote);

// Whether the serve task is present and still serving.
bool remote_server_running(RemoteServices& remote);

// Kills this user's cloudflared processes whose command line points at
// 127.0.0.1:<port> or localhost:<port>; answers how many were signalled.
int kill_orphan_tunnels(uint16_t port);
bool is_orphan_tunnel(std::string_view name, std::string_view command_line, uint16_t port);

}  // namespace velto::remote
