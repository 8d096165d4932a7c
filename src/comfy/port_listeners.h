// The processes that listen on a local TCP port: the LISTEN rows of
// /proc/net/tcp and /proc/net/tcp6 whose local port matches, mapped to pids
// through the socket inodes in /proc/<pid>/fd. Connected rows (clients of the
// port) are not owners. Pids in order of discovery, each once. Only processes
// whose descriptors this user may read are seen. Blocking; never fails.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace velto::comfy {

// The socket inodes of LISTEN rows for `port` in one /proc/net/tcp* text.
std::set<uint64_t> listening_inodes(const std::string& table_text, uint16_t port);

std::vector<uint32_t> port_listener_pids(uint16_t port);

}  // namespace velto::comfy
