// The one JSON body reader of the remote server's routes. Refusals, all
// plain text, before any handler work:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: " + reason
//   400 "Failed to parse the request body as JSON: " + the parser's text
//   422 "Failed to deserialize the JSON body into the target type: " + reason
// A repeated key is a 422 ("duplicate field `key`").
#pragma once

#include <expected>
#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "net/http_server.h"

namespace velto::remote {

// The body's JSON value, or the refusal to send.
std::expected<nlohmann::json, net::Response> read_json_value(const net::HttpExchange& exchange);
net::Response unreadable_shape(const std::string& reason);

template <typename T>
std::expected<T, net::Response> read_json_body(const net::HttpExchange& exchange) {
  auto value = read_json_value(exchange);
  if (!value) return std::unexpected(std::move(value).error());
  auto typed = core::ArgReader<T>::read(*value);
  if (!typed) return std::unexpected(unreadable_shape(typed.error()));
  return std::move(*typed);
}

}  // namespace velto::remote
