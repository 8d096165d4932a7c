// The proxy command bodies: one-piece calls (text or bytes), the chunked
// stream relayed to a channel, and the two cancel commands. The bodies are
// coroutines for the io threads: they wait on the curl thread's events (and
// a name lookup runs on a helper thread), never blocking a thread; the
// cancel commands only signal.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/proxy_request.h"
#include "backends/members.h"


namespace velto::backends {

struct ProxyCallArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::string> body;
  std::optional<HeaderMap> headers;
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> call_id;
};

struct ProxyStreamArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::string> body;
  std::optional<HeaderMap> headers;
  std::optional<std::string> stream_id;
  std::optional<uint64_t> idle_timeout_ms;
  std::optional<uint64_t> first_chunk_timeout_ms;
};

// Sends one message (the bytes of a piece; empty = end of stream). Answers
// false when the interface side can no longer take messages.
using ChunkChannel = std::function<bool(std::string_view bytes)>;

boost::asio::awaitable<core::Result<std::string>> proxy_localhost(backends::BackendsMembers state,
                                                                               ProxyCallArgs args);
boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>> proxy_localhost_stream(backends::BackendsMembers state,
                                                                                      ProxyCallArgs args);
// Null on a normal end, a cancel or a lost channel; else the error.
boost::asio::awaitable<core::Status> proxy_localhost_stream_chunked(backends::BackendsMembers state,
                                                                                       ProxyStreamArgs args,
                                                                                       ChunkChannel channel);
void cancel_proxy_call(backends::BackendsMembers state, const std::string& call_id);
void cancel_proxy_stream(backends::BackendsMembers state, const std::string& stream_id);

// The three limits of a chunked stream.
struct StreamLimits {
  std::chrono::milliseconds idle;
  std::chrono::milliseconds first_piece;
  std::chrono::milliseconds client_total;
};
StreamLimits stream_limits(std::optional<uint64_t> idle_ms, std::optional<uint64_t> first_ms);

}  // namespace velto::backends
