#include "backends/proxy_allow_list.h"

#include <algorithm>

#include "backends/members.h"
#include "core/setting_text.h"
#include "core/text.h"
#include "net/host_rules.h"

namespace velto::backends {
namespace {

bool is_loopback_name(std::string_view host) {
  return host == "::1" || host == "[::1]" || host == "0.0.0.0" || host == "localhost" ||
         host == "127.0.0.1" || host.ends_with(".localhost");
}

bool is_usable_lan_host(const std::string& n) {
  if (is_loopback_name(n)) return true;
  for (std::string_view ending : {".local", ".lan", ".internal", ".intra", ".home", ".home.arpa"}) {
    if (n.ends_with(ending)) return true;
  }
  auto address = net::parse_ip(n);
  if (!address) return n.find('.') == std::string::npos && n.find(':') == std::string::npos;
  // The local-network rows of the fetch guard's table of special-purpose blocks.
  return net::is_local_network(*address);
}

bool is_ordinary_dns_name(const std::string& n) {
  if (n.find('.') == std::string::npos || n.front() == '.' || n.back() == '.') return false;
  if (net::parse_ip(n)) return false;
  if (std::all_of(n.begin(), n.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
    return false;
  }
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
  });
}

}  // namespace

std::string proxy_metadata_refusal(const std::string& host) {
  return "Blocked: '" + host + "' is a metadata/link-local address and is never proxied";
}

std::string host_of_base(std::string_view text) {
  auto url = net::parse_url(text);
  if (url && url->host && !url->host->empty()) return core::to_lower_ascii(*url->host);
  return core::to_lower_ascii(core::trim(text));
}

AllowListSnapshot proxy_allow_list(backends::BackendsMembers state) {
  AllowListSnapshot snapshot;
  snapshot.ollama_host = host_of_base(state.ollama_base.snapshot());
  snapshot.comfyui_host = host_of_base(state.comfyui_host.snapshot());
  snapshot.registered = state.registered_hosts.snapshot();
  return snapshot;
}

core::Result<net::Url> check_proxy_url(std::string_view text, const AllowListSnapshot& snapshot) {
  auto url = net::parse_url(text);
  if (!url) return core::fail(core::ErrorKind::kInvalidArgument, "Invalid URL: " + url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return core::fail(core::ErrorKind::kInvalidArgument, "Blocked scheme: " + url->scheme);
  }
  std::string host = core::to_lower_ascii(url->host_text());
  if (net::is_metadata_host(host)) return core::fail(core::ErrorKind::kInvalidArgument, proxy_metadata_refusal(host));
  if (is_loopback_name(host)) return *url;
  if ((!snapshot.ollama_host.empty() && host == snapshot.ollama_host) ||
      (!snapshot.comfyui_host.empty() && host == snapshot.comfyui_host) ||
      snapshot.registered.contains(host)) {
    return *url;
  }
  return core::fail(core::ErrorKind::kInvalidArgument, "proxy_localhost: host '" + host +
                         "' not allowed. Configure remote backends via Settings → Providers or "
                         "Settings → ComfyUI (Host).");
}

core::Status register_openai_host(backends::BackendsMembers state, std::string_view argument) {
  if (auto refusal = core::setting_text_too_long("The host", argument)) return core::fail(core::ErrorKind::kInvalidArgument, *refusal);
  std::string h = host_of_base(argument);
  if (h.empty() || h.find('/') != std::string::npos || h.find(' ') != std::string::npos) {
    return core::fail(core::ErrorKind::kInvalidArgument, "invalid host");
  }
  if (net::is_metadata_host(h)) return core::fail(core::ErrorKind::kInvalidArgument, "refused: '" + h + "' is a metadata/link-local address");
  std::string n = core::to_lower_ascii(net::strip_brackets(h));
  if (!is_usable_lan_host(n) && !is_ordinary_dns_name(n)) {
    return core::fail(core::ErrorKind::kInvalidArgument, "refused: '" + h + "' is not a usable backend host");
  }
  // URLs name IPv6 hosts in brackets; store the literal the way they will be compared.
  std::string stored = h;
  if (auto address = net::parse_ip(n); address && address->v6) {
    auto as_url = net::parse_url("http://[" + n + "]/");
    if (as_url) stored = as_url->host_text();
  }
  auto hosts = state.registered_hosts.lock();
  if (hosts->size() >= kMaxRegisteredHosts && !hosts->contains(stored)) {
    return core::fail(core::ErrorKind::kUnavailable, "too many registered hosts");
  }
  hosts->insert(stored);
  return {};
}

}  // namespace velto::backends
