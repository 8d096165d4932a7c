#include "platform/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace velto::platform {
namespace {

std::optional<std::string> default_route_interface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the column names
  std::optional<std::string> best;
  long best_metric = LONG_MAX;
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refcnt, use, metric;
    if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric)) continue;
    if (destination != "00000000") continue;
    long value = std::strtol(metric.c_str(), nullptr, 10);
    if (value < best_metric) {
      best_metric = value;
      best = name;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> default_route_ipv4() {
  auto interface = default_route_interface();
  if (!interface) return std::nullopt;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (*interface != entry->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      found = text;
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

std::optional<std::string> machine_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name) != 0) return std::nullopt;
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

}  // namespace velto::platform
