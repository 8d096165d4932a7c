// This machine as the local network sees it.
//
//   default_route_ipv4  the IPv4 address of the interface that carries the
//                       default route (destination 0 in /proc/net/route, the
//                       lowest metric), dotted; none without such a route
//   machine_host_name   gethostname(); none when it cannot be read
//
// Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace velto::platform {

std::optional<std::string> default_route_ipv4();
std::optional<std::string> machine_host_name();

}  // namespace velto::platform
