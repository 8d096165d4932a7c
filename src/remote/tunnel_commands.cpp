#include "remote/tunnel_commands.h"

#include "remote/tunnel_stop.h"

namespace velto::remote {

void reap_ended_tunnel(RemoteServices& remote) {
  std::optional<process::ChildHandle> ended;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  {
    std::lock_guard hold(remote.mutex);
    if (!remote.tunnel_child) return;
    auto status = remote.tunnel_child->try_wait();
    // A child that cannot be asked is left to the next stop.
    if (!status || !status->has_value()) return;
    ended.swap(remote.tunnel_child);
    tunnel_url = remote.tunnel_url;
  }
  kill_tunnel_process(std::move(*ended));
  tunnel_url->set(std::nullopt);
}

void stop_tunnel(RemoteServices& remote) {
  std::optional<process::ChildHandle> child;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  {
    std::lock_guard hold(remote.mutex);
    child.swap(remote.tunnel_child);
    tunnel_url = remote.tunnel_url;
  }
  if (child) kill_tunnel_process(std::move(*child));
  tunnel_url->set(std::nullopt);
}

nlohmann::ordered_json tunnel_status_reply(RemoteServices& remote) {
  reap_ended_tunnel(remote);
  bool active = false;
  core::SharedGuarded<std::optional<std::string>> tunnel_url;
  {
    std::lock_guard hold(remote.mutex);
    active = remote.tunnel_child.has_value();
    tunnel_url = remote.tunnel_url;
  }
  nlohmann::ordered_json reply;
  reply["active"] = active;
  auto url = tunnel_url->snapshot();
  reply["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
  return reply;
}

}  // namespace velto::remote
