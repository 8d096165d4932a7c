// The external-fetch guard: decides whether a URL that came from outside the
// program may be fetched, and pins the connection to the addresses it vetted.
//
// It refuses loopback names and every address that is not public: private,
// loopback, link-local, shared, multicast, reserved and metadata addresses
// (also when spelled as numbers, hidden in IPv6 forms, carried inside a NAT64
// or 6to4 address, or reached through a name that resolves to one), then
// hands back the vetted socket addresses; guarded_http_client builds a
// client that can only connect to those and never follows a redirect by
// itself. Callers follow redirects by
// hand and run check_fetch_url again on every target.
//
// check_fetch_url, vet_external_url and resolve_host block the calling thread
// for up to the lookup bound (5 s): run them on the blocking pool, never on an
// io thread. No shared state; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/host_rules.h"
#include "net/http_client.h"
#include "net/url.h"

namespace velto::backends {

struct SocketAddress {
  net::IpAddress ip;
  uint16_t port = 0;
};
using VettedAddresses = std::vector<SocketAddress>;

// A blocking name lookup: the addresses of `host` in the resolver's order, or
// the resolver's error as one sentence.
using LookupFn =
    std::function<core::Result<std::vector<net::IpAddress>>(const std::string& host, uint16_t port)>;

struct ResolveOptions {
  std::chrono::milliseconds bound{std::chrono::seconds(5)};
  LookupFn lookup;  // empty: the system resolver (getaddrinfo)
};

// Resolves on a thread of its own and waits at most `options.bound`; a late
// answer is dropped. Refusals: "Blocked: cannot resolve host ({error})" and
// "Blocked: '{host}' did not resolve within 5 s".
core::Result<VettedAddresses> resolve_host(const std::string& host, uint16_t port,
                                           const ResolveOptions& options = {});

core::Result<VettedAddresses> check_fetch_url(std::string_view url, const ResolveOptions& options = {});
core::Status vet_external_url(std::string_view url, const ResolveOptions& options = {});

// CURLOPT_RESOLVE entries that pin `host` (a domain) to `addresses`.
std::vector<std::string> pin_entries(const std::string& host, const VettedAddresses& addresses);

// A client bound to one host and its vetted addresses.
struct GuardedClient {
  std::vector<std::string> pins;
  std::chrono::milliseconds timeout{0};
  std::string user_agent;
  // A GET (or `method`) for `url`, whose host must be the client's host.
  net::HttpRequest request(const net::Url& url, std::string method = "GET") const;
};

// The redirect policy of clients that follow redirects by hand: judges one
// hop to `target` after `visited` addresses of the chain (the first request's
// counts). With `limit` or more visited: "too many redirects"; a target the
// guard refuses: "redirect to a blocked (private/metadata) host". Otherwise
// the vetted addresses of the target.
core::Result<VettedAddresses> guarded_redirect_policy(std::string_view target, size_t visited, size_t limit,
                                                      const ResolveOptions& options = {});

core::Result<GuardedClient> guarded_http_client(const std::string& host, const VettedAddresses& vetted,
                                                std::chrono::milliseconds timeout, std::string user_agent);

// The same policy as a value, for a client that keeps the chain's addresses:
// it is asked with the addresses already visited (the first request's
// included) and the target, and the client pins the hop to the answer
// (guarded_http_client). Blocking (lookups).
struct RedirectPolicy {
  size_t limit = 10;
  ResolveOptions resolve;
  core::Result<VettedAddresses> check(const std::vector<std::string>& visited, std::string_view target) const;
};

RedirectPolicy guarded_redirect_policy(size_t limit, ResolveOptions resolve = {});

}  // namespace velto::backends
