// Registers the commands of the remote access subsystem with the command table.
#pragma once

#include <string>

#include "core/command_table.h"
#include "remote/members.h"

namespace velto::remote {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, RemoteMembers members);

// `disconnect_remote_device`: forgets the device, ends its session's relays
// and closes every connection of the running server that carried its session.
void disconnect_remote_device(RemoteServices& remote, const std::string& device_id);

}  // namespace velto::remote
