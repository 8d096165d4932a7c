// The quick tunnel's public URL as cloudflared's output names it: from the
// first "https://" of a line to the first white space or "|" (or the line's
// end), kept only when it contains "." + the quick-tunnel domain. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::remote {

inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";

std::optional<std::string> pick_tunnel_url(std::string_view line);

}  // namespace velto::remote
