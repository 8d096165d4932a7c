// The local API's read-only routes and its fallback.
//
//   models_answer     GET /v1/models: the catalogue as OpenAI model entries
//   health_answer     GET /kh/v1/health: reach, port and each lane's state
//   tools_catalogue   GET /kh/v1/tools: the fixed list of agent tools
//   local_api_docs    GET /kh/v1/docs: the documentation object
//   no_route_answer   the 404 for a path without a route
//
// The first two gather the catalogue afresh on every call.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "backends/local_api/pipeline.h"

namespace velto::backends::local_api {

boost::asio::awaitable<net::Response> models_answer(std::shared_ptr<const LocalApiShared> shared);
boost::asio::awaitable<net::Response> health_answer(std::shared_ptr<const LocalApiShared> shared);
nlohmann::ordered_json tools_catalogue();
nlohmann::ordered_json local_api_docs();
net::Response no_route_answer(std::string_view method, std::string_view path);

}  // namespace velto::backends::local_api
