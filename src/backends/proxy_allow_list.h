// The proxy allow-list: the proxy forwards only to loopback hosts, the
// configured Ollama and ComfyUI hosts and the hosts the interface registered.
//
//   proxy_allow_list      copies the three known-host values out of AppState
//                         (one lock after another) into a snapshot; a request
//                         and all its redirects are judged against one snapshot
//   check_proxy_url       parses and judges one URL; answers the parsed URL
//   host_of_base          the lower-cased host of a base URL or bare host
//   register_openai_host  adds a host (at most 64, under one lock); an IPv6
//                         literal is stored bracketed, as the URL parser
//                         writes hosts, so registered literals really match
//
// Refusals are the user-facing texts; a refusal changes nothing. Thread-safe.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/url.h"
#include "backends/members.h"


namespace velto::backends {

struct AllowListSnapshot {
  std::string ollama_host;
  std::string comfyui_host;
  std::set<std::string> registered;
};

inline constexpr size_t kMaxRegisteredHosts = 64;

AllowListSnapshot proxy_allow_list(backends::BackendsMembers state);
core::Result<net::Url> check_proxy_url(std::string_view url,
                                                     const AllowListSnapshot& snapshot);
std::string host_of_base(std::string_view text);
core::Status register_openai_host(backends::BackendsMembers state, std::string_view host);

// The refusal for a metadata or link-local host.
std::string proxy_metadata_refusal(const std::string& host);

}  // namespace velto::backends
