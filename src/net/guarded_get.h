// A GET of an outside address through the external-fetch guard, following
// redirects by hand: every hop is vetted (the caller's vetting step), the
// connection is pinned to the vetted addresses, a Location is taken only when
// it is visible ASCII and tabs, and the body is read under a cap. The texts
// of the failures are the caller's, so each command keeps its own wording.
//
// Blocking (lookups, the transfer): run it on the blocking pool. No shared
// state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "net/external_fetch_guard.h"
#include "net/http_client.h"

namespace velto::backends {

struct GuardedGetOptions {
  using Clock = std::chrono::steady_clock;
  // Vets one hop's address: the addresses it may connect to, or the refusal.
  std::function<core::Result<VettedAddresses>(const std::string& url)> vet;
  int max_redirects = 10;
  std::optional<Clock::time_point> deadline;  // none: no limit over the whole retrieval
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per hop, cut to what the deadline leaves
  std::string user_agent;
  net::HttpHeaders headers;
  bool accept_compressed = true;
  // Extra headers for one hop (a token for a host that may receive it).
  std::function<void(const std::string& url, net::HttpRequest& request)> decorate;
  // The failure texts.
  std::string too_many_redirects;
  std::string timed_out;
  std::function<std::string(const core::Error& error)> transport_failed;
};

struct GuardedAnswer {
  std::string url;  // the address finally read
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
};

// The first answer that is not a followed redirect.
core::Result<GuardedAnswer> guarded_get(const std::string& url, const GuardedGetOptions& options);

struct BodyCap {
  uint64_t limit = 0;
  std::string too_large;
  std::string timed_out;
  std::function<std::string(const core::Error& error)> read_failed;
};

// The body up to `cap.limit` bytes: an announced larger length fails before a
// byte is read, a growing body when the piece that crosses the cap arrives.
core::Result<std::string> read_capped(GuardedAnswer& answer, const BodyCap& cap,
                                      std::optional<GuardedGetOptions::Clock::time_point> deadline);
// The same as bytes, in one buffer reserved up front (the announced length, or
// the cap, which the system only gives as it fills), so it never moves.
core::Result<std::vector<std::uint8_t>> read_capped_bytes(
    GuardedAnswer& answer, const BodyCap& cap, std::optional<GuardedGetOptions::Clock::time_point> deadline);

bool is_redirect_status(int status);
// The header's value when every byte is visible ASCII or a tab, else "".
std::string header_text(const net::HttpHeaders& headers, std::string_view name);

}  // namespace velto::backends
