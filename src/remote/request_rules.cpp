#include "remote/request_rules.h"

#include <vector>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "net/host_rules.h"
#include "net/url.h"

namespace velto::remote {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A forwarding header's value when it is usable: visible text, trimmed, non-empty.
std::optional<std::string> usable(const std::optional<std::string>& value) {
  if (!value || !visible_header_text(*value)) return std::nullopt;
  std::string_view trimmed = core::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string without_controls(std::string_view text) {
  std::string out;
  for (char32_t c : process::lossy_code_points(text)) {
    if (!is_control(c)) process::append_code_point(out, c);
  }
  return out;
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : process::lossy_code_points(text)) {
    if (kept == limit) break;
    process::append_code_point(out, c);
    ++kept;
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return {};
  // core::trim trims both ends; the start is already trimmed here.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool iequals(std::string_view a, std::string_view b) { return core::to_lower_ascii(a) == core::to_lower_ascii(b); }

std::string_view without_local_suffix(std::string_view name) {
  constexpr std::string_view kLocal = ".local";
  if (name.size() > kLocal.size() && iequals(name.substr(name.size() - kLocal.size()), kLocal)) {
    return name.substr(0, name.size() - kLocal.size());
  }
  return name;
}

}  // namespace

bool visible_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool is_loopback_peer(std::string_view peer) {
  if (peer == "::1") return true;
  auto ip = net::host_ip_literal(peer);
  if (!ip || peer.find(':') != std::string_view::npos) return false;
  return starts_with(peer, "127.");
}

std::string client_address(std::string_view peer, const ForwardingHeaders& headers) {
  if (!is_loopback_peer(peer)) return std::string(peer);
  if (auto cf = usable(headers.cf_connecting_ip)) return *cf;
  if (headers.x_forwarded_for && visible_header_text(*headers.x_forwarded_for)) {
    std::string_view value = *headers.x_forwarded_for;
    auto comma = value.rfind(',');
    std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    last = core::trim(last);
    if (!last.empty()) return std::string(last);
  }
  if (auto real = usable(headers.x_real_ip)) return *real;
  return std::string(peer);
}

std::optional<std::string> find_session_token(const std::optional<std::string>& authorization,
                                              const std::optional<std::string>& cookie, std::string_view query) {
  if (authorization && visible_header_text(*authorization) && authorization->size() >= 7 &&
      starts_with(*authorization, "Bearer ")) {
    return authorization->substr(7);
  }
  if (cookie && visible_header_text(*cookie)) {
    std::string_view rest = *cookie;
    for (;;) {
      auto semicolon = rest.find(';');
      std::string_view piece = core::trim(rest.substr(0, semicolon));
      constexpr std::string_view kName = "kh-remote-token=";
      if (starts_with(piece, kName)) {
        std::string_view value = piece.substr(kName.size());
        if (!value.empty()) return std::string(value);
        break;
      }
      if (semicolon == std::string_view::npos) break;
      rest = rest.substr(semicolon + 1);
    }
  }
  std::string_view rest = query;
  while (!query.empty()) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (starts_with(piece, "token=")) {
      std::string_view value = piece.substr(6);
      if (!value.empty()) return std::string(value);
      break;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

bool is_protected_path(std::string_view path) {
  if (path.empty()) path = "/";
  if (path.size() >= 5) {
    if (starts_with(path, "/api/") || starts_with(path, "/comfyui/")) return true;
    return starts_with(path, "/remote-api/") && path != "/remote-api/status" && path != "/remote-api/auth";
  }
  return path == "/ws";
}

std::string normalise_proxy_path(std::string_view rest) {
  std::string decoded = process::lossy_utf8(net::percent_decode(rest));
  std::vector<std::string_view> kept;
  std::string_view remaining = decoded;
  for (;;) {
    auto slash = remaining.find('/');
    std::string_view segment = remaining.substr(0, slash);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    remaining = remaining.substr(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return "/" + out;
}

std::string strip_token_param(std::string_view query) {
  std::string out;
  std::string_view rest = query;
  bool first = true;
  for (;;) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!starts_with(piece, "token=")) {
      if (!first) out += '&';
      out += piece;
      first = false;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

std::string url_host(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return {};
  return core::to_lower_ascii(parsed->host_text());
}

bool host_is_allowed(std::string_view host_header, std::string_view machine_name, std::string_view tunnel_host) {
  if (host_header.empty() || !visible_header_text(host_header)) return false;
  // Only a host and an optional port: no user part, path, query or fragment.
  if (host_header.find_first_of("/?#@\\ \t") != std::string_view::npos) return false;
  std::string host = url_host("http://" + std::string(host_header) + "/");
  if (host.empty()) return false;
  if (net::host_ip_literal(host)) return true;
  if (host == "localhost") return true;
  if (!tunnel_host.empty() && host == core::to_lower_ascii(tunnel_host)) return true;
  std::string_view machine = without_local_suffix(machine_name);
  return !machine.empty() && iequals(without_local_suffix(host), machine);
}

bool origin_is_allowed(std::string_view origin, std::string_view host_header) {
  if (host_header.empty()) return false;
  std::string host(host_header);
  return iequals(origin, "http://" + host) || iequals(origin, "https://" + host);
}

std::string clean_display_text(std::string_view text, std::size_t limit) {
  std::string cleaned = without_controls(text);
  std::string cut = first_characters(core::trim(cleaned), limit);
  return std::string(trim_end(cut));
}

std::string clean_host_name(std::string_view name) {
  if (!core::is_valid_utf8(name)) return {};
  std::string cleaned = without_controls(name);
  std::string_view trimmed = core::trim(cleaned);
  constexpr std::string_view kLocal = ".local";
  if (trimmed.size() >= kLocal.size() && trimmed.substr(trimmed.size() - kLocal.size()) == kLocal) {
    trimmed = trimmed.substr(0, trimmed.size() - kLocal.size());
  }
  std::string cut = first_characters(trimmed, 48);
  return std::string(trim_end(cut));
}

}  // namespace velto::remote
