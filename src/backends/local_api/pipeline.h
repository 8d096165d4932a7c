// The local API's request pipeline: request id, CORS and authentication wrap
// the router; every answer passes back out through the CORS and request-id
// steps. Also the pieces the route handlers share: the run's state, the
// header map, and the OpenAI-shaped error answer.
//
//   serve_local_api   the server's handler for one exchange; HEAD is answered
//                     as GET, headers only
//   header_map        lower-case name → value; values with bytes outside
//                     visible ASCII and tab are left out; the last one wins
//   request_id_for    the client's "x-request-id" when valid, else a new
//                     "req_<8 hex>_<hex counter>" (process-wide counter)
//   origin_allowed    listed (case-insensitive, same length), never "*"/"null"
//   presented_token   from "Bearer "/"bearer " or else "x-api-key"
//   error_answer      {"error": {message, type, param, code}} with its status
//
// Thread safety: the shared run state is read-only; the id counter is atomic.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backends/local_api/config.h"
#include "backends/local_api/usage.h"
#include "net/async_http_client.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "backends/members.h"


namespace velto::backends::local_api {

// What every handler of one run shares (read-only after the start). The
// run's HTTP client is built at the start: loopback upstreams are reached
// from the io threads over keep-alive connections of the run's own, others
// through the program's curl thread; every upstream request asks for a 5 s
// connect limit and reused connections.
inline constexpr std::chrono::seconds kUpstreamConnectTimeout{5};

struct LocalApiShared {
  LocalApiConfig config;
  std::shared_ptr<LocalApiUsage> usage;
  std::shared_ptr<net::AsyncHttpClient> client;
  std::optional<engine::EngineMembers> engine;  // for the engine's ports; may be empty
  std::chrono::milliseconds catalogue_timeout{4000};
};

// A handler's answer: a whole response, or (with `stream`) the status and
// headers of a chunked body that `stream` then writes.
struct LocalApiAnswer {
  net::Response response;
  std::function<boost::asio::awaitable<void>(net::HttpExchange&, const net::HeaderList&)> stream;
};

using HeaderMap = std::map<std::string, std::string>;

HeaderMap header_map(const net::Request& request);
std::string request_id_for(const HeaderMap& headers);
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed);
std::string presented_token(const HeaderMap& headers);

net::Response error_answer(int status, std::string_view message, std::string_view type,
                           std::optional<std::string_view> param = std::nullopt,
                           std::optional<std::string_view> code = std::nullopt);

boost::asio::awaitable<void> serve_local_api(net::HttpExchange& exchange,
                                             std::shared_ptr<const LocalApiShared> shared);

}  // namespace velto::backends::local_api
