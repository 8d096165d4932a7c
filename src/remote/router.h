// The remote server's router: the Host and Origin guard, then the CORS,
// session and memory-revoked layers, then the route table (exact paths, 405
// for a listed path with another method, HEAD on GET routes, everything else
// 302 to "/mobile").
//
//   remote_server_options  the server core's settings for this server: the
//                          heads, time-outs, connection caps and body limits
//   serve_remote_request   the handler the server core calls per request
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "net/http_server.h"
#include "remote/router_state.h"

namespace velto::remote {

// The server's deadlines: tests shorten them.
struct RemoteServerLimits {
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::seconds idle_timeout{120};
};

net::ServerOptions remote_server_options(uint16_t port, const RemoteServerLimits& limits);
// The body limit of a request, chosen from its path.
uint64_t remote_body_limit(const net::Request& head);

boost::asio::awaitable<void> serve_remote_request(net::HttpExchange& exchange,
                                                  std::shared_ptr<const RemoteRouterState> state);

}  // namespace velto::remote
