// What listens on the MLX server's port, asked the way an earlier run's own
// server would answer: a TCP connection to 127.0.0.1:<port> within 200 ms,
// then a raw "GET /health HTTP/1.0" with the server's token, read with 700 ms
// limits on each read and write, until the peer closes or 4096 bytes came.
// A reply holding "idle_unload_seconds" is a server of ours (kOurs); any
// other reply, a refusal such as 401 included, or silence, is kOther.
// Blocking; never fails.
//
// raw_loopback_exchange, which the probe and the cancel request share:
// connects to 127.0.0.1:<port> within `connect_limit`, sends the request
// bytes, and reads with `io_limit` on each read and write until the peer
// closes or `reply_limit` bytes came. Nothing when it could not connect.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::image {

std::optional<std::string> raw_loopback_exchange(uint16_t port, std::string_view request,
                                                 std::chrono::milliseconds connect_limit,
                                                 std::chrono::milliseconds io_limit, size_t reply_limit);

enum class PortHolder { kNothing, kOurs, kOther };

PortHolder probe_mlx_port(uint16_t port, const std::optional<std::string>& token,
                          std::chrono::milliseconds connect_limit = std::chrono::milliseconds(200),
                          std::chrono::milliseconds io_limit = std::chrono::milliseconds(700));

}  // namespace velto::image
