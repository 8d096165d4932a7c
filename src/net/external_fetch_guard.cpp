/*
 * Decides whether a URL may be fetched from outside and produces the addresses a client should
 * connect to. check_fetch_url rejects by scheme and host text first, then resolves the name
 * through resolve_host and checks each address it gets. The accepted addresses go to
 * guarded_http_client, which turns them into curl resolve entries, so that the connection uses the
 * answer that was checked and not a second lookup. Each redirect target passes through the same
 * check by way of guarded_redirect_policy.
 */
#include "net/external_fetch_guard.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/errors.h"

namespace velto::backends {
namespace {

using LookupAnswer = core::Result<std::vector<net::IpAddress>>;

LookupAnswer system_lookup(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return core::fail(core::ErrorKind::kNotFound, reason);
  }
  std::vector<net::IpAddress> addresses;
  for (addrinfo* at = result; at != nullptr; at = at->ai_next) {
    net::IpAddress address;
    if (at->ai_family == AF_INET) {
      // IPv4 is stored as a number in host byte order, while IPv6 below keeps its 16 bytes in
      // network order.
      address.v4 = ntohl(reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr.s_addr);
    } else if (at->ai_family == AF_INET6) {
      address.v6 = true;
      std::memcpy(address.bytes.data(), reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr.s6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(address);
  }
  freeaddrinfo(result);
  return addresses;
}

// The one-shot channel between a lookup thread and its waiter.
struct LookupChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<LookupAnswer> answer;
  bool sender_gone = false;
};

std::string bound_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  // Keeps the first four characters, so 1500 ms gives "1.500000" and then "1.50 s", while 2000 ms
  // takes the branch above and gives "2 s".
  return std::to_string(bound.count() / 1000.0).substr(0, 4) + " s";
}

std::string address_for_pin(const net::IpAddress& ip) {
  // Colons separate the fields of a resolve entry, so an IPv6 address needs brackets.
  return ip.v6 ? "[" + ip.text() + "]" : ip.text();
}

}  // namespace

core::Result<VettedAddresses> resolve_host(const std::string& host, uint16_t port,
                                           const ResolveOptions& options) {
  auto channel = std::make_shared<LookupChannel>();
  LookupFn lookup = options.lookup ? options.lookup : LookupFn(system_lookup);
  // getaddrinfo has no time limit of its own, so it runs in a separate thread and only the wait is
  // bounded. The thread takes copies of host and lookup because the caller's may be gone before it
  // ends.
  std::thread([channel, lookup, host, port] {
    std::optional<LookupAnswer> answer;
    try {
      answer = lookup(host, port);
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(channel->mutex);
    channel->answer = std::move(answer);
    channel->sender_gone = true;
    channel->ready.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(channel->mutex);
  // The predicate covers a lookup that finished before the wait began, as well as spurious
  // wakeups. The lock stays held afterwards, so a late thread cannot change the answer while it is
  // read.
  channel->ready.wait_for(lock, options.bound, [&] { return channel->sender_gone; });
  if (!channel->answer) {
    return core::fail(core::ErrorKind::kTimedOut,
                      "Blocked: '" + host + "' did not resolve within " + bound_text(options.bound));
  }
  if (!*channel->answer) {
    return core::fail(core::ErrorKind::kNotFound,
                      "Blocked: cannot resolve host (" + core::error_text(channel->answer->error()) + ")");
  }
  VettedAddresses addresses;
  for (const auto& ip : **channel->answer) addresses.push_back({ip, port});
  return addresses;
}

core::Result<VettedAddresses> check_fetch_url(std::string_view text, const ResolveOptions& options) {
  auto url = net::parse_url(text);
  if (!url) return core::fail(core::ErrorKind::kInvalidArgument, "Invalid URL: " + url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return core::fail(core::ErrorKind::kInvalidArgument, "Blocked scheme: " + url->scheme);
  }
  std::string host = url->host_text();
  if (host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "::1" ||
      host == "[::1]" || host.ends_with(".localhost")) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Blocked: localhost access not allowed for external fetch");
  }
  auto literal = net::host_ip_literal(host);
  if (literal && net::is_private_or_reserved(*literal)) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Blocked: private/reserved IP " + literal->text());
  }
  if (net::is_metadata_host(host)) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Blocked: cloud-metadata / link-local address");
  }
  std::string bare(net::strip_brackets(host));
  // Lower-casing lets the test below match "0X" as well as "0x".
  for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The length tests matter because all_of is true for an empty range; without them an empty host
  // or a bare "0x" would count as numeric. An example of what is caught is 2130706433, which is
  // 127 * 2^24 + 1 and so loopback written as one integer.
  bool all_digits = !bare.empty() && std::all_of(bare.begin(), bare.end(), ::isdigit);
  bool hex_form = bare.size() > 2 && bare.starts_with("0x") &&
                  std::all_of(bare.begin() + 2, bare.end(), ::isxdigit);
  if (all_digits || hex_form) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Blocked: numeric host form (possible IP-encoding bypass)");
  }
  uint16_t port = url->port_or_default().value_or(80);
  // A literal address was checked above and needs no lookup.
  if (literal) return VettedAddresses{{*literal, port}};

  auto resolved = resolve_host(bare, port, options);
  if (!resolved) return resolved;
  if (resolved->empty()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Blocked: '" + bare + "' resolved to no address");
  }
  // One private address rejects the whole host, even beside public ones, because the client could
  // connect to any of those listed.
  for (const auto& address : *resolved) {
    if (net::is_private_or_reserved(address.ip)) {
      return core::fail(core::ErrorKind::kInvalidArgument, "Blocked: '" + bare + "' resolves to " +
                                                               address.ip.text() +
                                                               ", a private/loopback/link-local address");
    }
  }
  return resolved;
}

// Keeps only the verdict. A caller that goes on to connect needs the addresses from
// check_fetch_url for pinning.
core::Status vet_external_url(std::string_view url, const ResolveOptions& options) {
  TRY(check_fetch_url(url, options));
  return {};
}

core::Result<VettedAddresses> guarded_redirect_policy(std::string_view target, size_t visited, size_t limit,
                                                      const ResolveOptions& options) {
  // With a limit of 5, a hop with 4 visited URLs is still checked and one with 5 is refused before
  // any lookup.
  if (visited >= limit) return core::fail(core::ErrorKind::kOther, "too many redirects");
  auto vetted = check_fetch_url(target, options);
  if (!vetted) {
    // Replaces the detailed reason, so every refused target gives the same text, including a bad
    // URL or a failed lookup.
    return core::fail(core::ErrorKind::kInvalidArgument, "redirect to a blocked (private/metadata) host");
  }
  return vetted;
}

std::vector<std::string> pin_entries(const std::string& host, const VettedAddresses& addresses) {
  // An IP literal needs no entry, since there is no name to look up.
  if (addresses.empty() || net::host_ip_literal(host)) return {};
  std::vector<std::string> entries;
  // Grouped by port (all share one in practice); curl takes a list per entry.
  std::string list;
  for (const auto& address : addresses) {
    if (!list.empty()) list += ",";
    list += address_for_pin(address.ip);
  }
  // Taken from the first address only, so all addresses must share a port, as those from
  // resolve_host do.
  std::string port = std::to_string(addresses.front().port);
  entries.push_back(host + ":" + port + ":" + list);
  // A name ending in a dot is pinned in both spellings: "h." on port 443 with addresses A and B
  // gives "h.:443:A,B" and "h:443:A,B". The size test keeps a lone "." from producing an empty
  // name.
  if (host.size() > 1 && host.ends_with('.')) {
    entries.push_back(host.substr(0, host.size() - 1) + ":" + port + ":" + list);
  }
  return entries;
}

net::HttpRequest GuardedClient::request(const net::Url& url, std::string method) const {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = url.serialize();
  request.total_timeout = timeout;
  // The pins name a single host and port. A redirect to another one needs a client built from that
  // hop's own vetted addresses.
  request.resolve = pins;
  request.user_agent = user_agent;
  return request;
}

core::Result<GuardedClient> guarded_http_client(const std::string& host, const VettedAddresses& vetted,
                                                std::chrono::milliseconds timeout, std::string user_agent) {
  GuardedClient client;
  client.pins = pin_entries(host, vetted);
  // Fails for a name without pins, as curl would otherwise look it up itself and bypass the vetted
  // addresses.
  if (!net::host_ip_literal(host) && client.pins.empty()) {
    return core::fail(core::ErrorKind::kOther,
                      "the HTTP client could not be built: no vetted address for " + host);
  }
  client.timeout = timeout;
  client.user_agent = std::move(user_agent);
  return client;
}

core::Result<VettedAddresses> RedirectPolicy::check(const std::vector<std::string>& visited,
                                                   std::string_view target) const {
  // Only the number of visited URLs counts, so a redirect loop ends at the limit and not at the
  // first repeat.
  return guarded_redirect_policy(target, visited.size(), limit, resolve);
}

RedirectPolicy guarded_redirect_policy(size_t limit, ResolveOptions resolve) {
  return RedirectPolicy{limit, std::move(resolve)};
}

}  // namespace velto::backends
