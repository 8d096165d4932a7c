#include "remote/commands.h"

namespace velto::remote {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("revoke_remote_memory"));
  table.add(placeholder("disconnect_remote_device"));
  table.add(placeholder("regenerate_remote_token"));
  table.add(placeholder("remote_connected_devices"));
  table.add(placeholder("remote_qr_code"));
  table.add(placeholder("remote_server_status"));
  table.add(placeholder("restart_remote_server"));
  table.add(placeholder("set_remote_page_title"));
  table.add(placeholder("set_remote_permissions"));
  table.add(placeholder("start_remote_server"));
  table.add(placeholder("start_tunnel"));
  table.add(placeholder("stop_remote_server"));
  table.add(placeholder("stop_tunnel"));
  table.add(placeholder("tunnel_status"));
}

}  // namespace velto::remote
