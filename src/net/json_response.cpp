#include "net/json_response.h"

namespace velto::net {
namespace {

template <typename Json>
Response write_json(const Json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return make_response(http::status::internal_server_error, e.what());
  }
  Response response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

}  // namespace

Response json_response(const nlohmann::ordered_json& value) { return write_json(value); }
Response json_response(const nlohmann::json& value) { return write_json(value); }

}  // namespace velto::net
