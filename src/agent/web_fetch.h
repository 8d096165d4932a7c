// web_fetch: reads one public page by address for the chat agent.
//
// Every hop is vetted by vet_fetch_addresses (the external-fetch guard, which
// judges every address by the one table of special-purpose blocks that all
// outbound fetches share) before a connection is made, the
// connection is pinned to exactly the vetted addresses, redirects (at most 6,
// so 7 requests) are followed by hand, the body is capped at 8 MiB, and one
// 20 s deadline covers vetting, connections, redirects and body. The page
// reader turns the answer into text. The reply is a PageReply, or one error
// sentence.
//
// Blocking (lookups, the transfer): run it on the blocking pool. No shared
// state; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agent/page_reader.h"
#include "core/result.h"
#include "net/external_fetch_guard.h"
#include "net/host_rules.h"

namespace velto::agent {

inline constexpr const char* kFetchUserAgent = "Mozilla/5.0 (compatible; DuvodAV-Agent/1.0)";
inline constexpr int kMaxFetchRedirects = 6;
inline constexpr uint64_t kMaxFetchBytes = 8ull << 20;
inline constexpr const char* kFetchAccept = "text/html,text/plain,application/xhtml+xml;q=0.9,*/*;q=0.5";
inline constexpr const char* kFetchAcceptLanguage = "en,de;q=0.8";

struct WebFetchOptions {
  backends::ResolveOptions resolve;
  std::chrono::milliseconds deadline{std::chrono::seconds(20)};
};

core::Result<PageReply> web_fetch(const std::string& url, const std::optional<std::string>& user_agent,
                                  const WebFetchOptions& options = {});

// The class name of a refused IPv4 address (host order), or nothing: the
// table's name for it (net::reserved_class).
std::optional<std::string> classify_fetch_address(uint32_t v4);
// The same for any address: mapped, compatible, 6to4 and NAT64 forms judged
// by the IPv4 address they carry.
std::optional<std::string> classify_fetch_ip(const net::IpAddress& ip);
// check_fetch_url: its vetted addresses or its refusal, unchanged.
core::Result<backends::VettedAddresses> vet_fetch_addresses(const std::string& url,
                                                            const backends::ResolveOptions& resolve = {});
// A short text for a failed transfer: "timed out", "could not connect", ...
std::string describe_fetch_error(const core::Error& error);
std::string page_too_large_text(uint64_t cap);

}  // namespace velto::agent
