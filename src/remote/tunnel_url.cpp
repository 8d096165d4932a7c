#include "remote/tunnel_url.h"

namespace velto::remote {

std::optional<std::string> pick_tunnel_url(std::string_view line) {
  auto at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  auto end = line.find_first_of(" \t\r\n\v\f|", at);
  std::string_view candidate = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  const std::string wanted = "." + std::string(kQuickTunnelDomain);
  if (candidate.find(wanted) == std::string_view::npos) return std::nullopt;
  return std::string(candidate);
}

}  // namespace velto::remote
