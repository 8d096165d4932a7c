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
  // A connection that has carried no session waits this long for a request.
  std::chrono::milliseconds guest_idle_timeout{5'000};
};

// The limits the program starts the server with: the defaults above; test
// builds take the guest wait from KH_REMOTE_GUEST_IDLE_MS.
RemoteServerLimits remote_server_limits();

// Without `state`, requests are judged without sessions (every connection a
// guest); the running server passes its own.
net::ServerOptions remote_server_options(uint16_t port, const RemoteServerLimits& limits,
                                         std::shared_ptr<const RemoteRouterState> state = nullptr);
// The body limit of a request, chosen from its path and whether it carries
// a session: a few KiB without one.
uint64_t remote_body_limit(const net::Request& head, bool has_session);

boost::asio::awaitable<void> serve_remote_request(net::HttpExchange& exchange,
                                                  std::shared_ptr<const RemoteRouterState> state);

}  // namespace velto::remote
