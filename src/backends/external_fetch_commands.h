// fetch_external (text, at most 16 MiB, optional CivitAI token) and
// fetch_external_bytes (bytes, at most 256 MiB): a GET through the
// external-fetch guard, with at most 10 redirects followed by hand, every
// target vetted again and the token re-judged on every hop (it goes only
// over https, to CivitAI hosts).
//
// Both block their thread (name lookups, the transfer): run them on the
// blocking pool. No shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "net/external_fetch_guard.h"

namespace velto::backends {

inline constexpr uint64_t kFetchTextLimit = 16ull << 20;
// The body is read into one buffer that the answer then carries to the page
// as bytes, so a fetch costs about its own size.
inline constexpr uint64_t kFetchBytesLimit = 256ull << 20;

struct FetchOptions {
  ResolveOptions resolve;
  int max_redirects = 10;
};

core::Result<std::string> fetch_external(const std::string& url, const std::optional<std::string>& auth_token,
                                         const FetchOptions& options = {});
// The body bytes (the command answers them as bytes).
core::Result<std::vector<std::uint8_t>> fetch_external_bytes(const std::string& url, const FetchOptions& options = {});

}  // namespace velto::backends
