// proxy_local_api_request: the handler of the three model routes. Checks the
// body, resolves the model to one lane and backend id, forwards the request
// with the id the backend knows and hands the answer back with the client's
// qualified id, streamed line by line when the client asked for a stream.
// Moves the run's usage counters on the way.
//
// Safe form kept here: the engine's own key is added only for a loopback
// http base whose port is one the built-in engine really runs on.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "backends/local_api/pipeline.h"

namespace velto::backends::local_api {

struct ModelRoute {
  std::string_view path_suffix;     // appended to the upstream's base
  std::string_view required_field;  // "messages", "prompt" or "input"
};

boost::asio::awaitable<LocalApiAnswer> proxy_local_api_request(ModelRoute route,
                                                               std::shared_ptr<const LocalApiShared> shared,
                                                               const HeaderMap& headers, const std::string& body);

}  // namespace velto::backends::local_api
