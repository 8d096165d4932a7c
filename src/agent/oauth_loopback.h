// The browser sign-in's way back: a one-time listener on 127.0.0.1 (ports
// 17872-17874) that answers the browser's redirect to "/callback" with a
// small page and hands its query string, unchanged, to the one waiter.
//
// Both bodies are coroutines on the io pool and never block. A start aborts
// every earlier listener and waits until its socket is closed before it
// binds again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/oauth_pending.h"
#include "core/result.h"

namespace velto::agent {

inline constexpr std::array<uint16_t, 3> kOauthPorts = {17872, 17873, 17874};

// The wait's bound: below 10 s becomes 10, above 900 s becomes 900.
uint64_t clamp_oauth_wait_secs(uint64_t seconds);

// The port of the new listener, or the no-port text.
boost::asio::awaitable<core::Result<uint16_t>> oauth_start(OauthPending& pending,
                                                           std::array<uint16_t, 3> ports = kOauthPorts);

// The query string of the accepted redirect, or one of the four wait texts.
boost::asio::awaitable<core::Result<std::string>> oauth_wait(OauthPending& pending, uint16_t port,
                                                             uint64_t timeout_secs);
// The same with the bound given directly (oauth_wait clamps and calls this).
boost::asio::awaitable<core::Result<std::string>> oauth_wait_for(OauthPending& pending, uint16_t port,
                                                                 std::chrono::milliseconds bound);

}  // namespace velto::agent
