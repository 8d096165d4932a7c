// What listens on the MLX server's port, asked the way an earlier run's own
// server would answer: a TCP connection to 127.0.0.1:<port> within 200 ms,
// then a raw "GET /health HTTP/1.0" with the server's token, read with 700 ms
// limits on each read and write, until the peer closes or 4096 bytes came.
// A reply holding "idle_unload_seconds" is a server of ours (kOurs); any
// other reply, a refusal such as 401 included, or silence, is kOther.
// Blocking; never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velto::image {

enum class PortHolder { kNothing, kOurs, kOther };

PortHolder probe_mlx_port(uint16_t port, const std::optional<std::string>& token,
                          std::chrono::milliseconds connect_limit = std::chrono::milliseconds(200),
                          std::chrono::milliseconds io_limit = std::chrono::milliseconds(700));

}  // namespace velto::image
