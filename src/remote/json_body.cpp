#include "remote/json_body.h"

#include "core/json_duplicates.h"
#include "core/text.h"

namespace velto::remote {
namespace {

bool is_json_content_type(std::string_view value) {
  std::string type = core::to_lower_ascii(core::trim(value.substr(0, value.find(';'))));
  if (type == "application/json") return true;
  constexpr std::string_view kApplication = "application/";
  constexpr std::string_view kSuffix = "+json";
  return type.size() > kApplication.size() + kSuffix.size() && type.starts_with(kApplication) &&
         type.ends_with(kSuffix);
}

net::Response plain(net::http::status status, std::string text) { return net::make_response(status, std::move(text)); }

}  // namespace

net::Response unreadable_shape(const std::string& reason) {
  return plain(net::http::status::unprocessable_entity,
               "Failed to deserialize the JSON body into the target type: " + reason);
}

std::expected<nlohmann::json, net::Response> read_json_value(const net::HttpExchange& exchange) {
  const auto& request = exchange.request();
  auto type = request.find(net::http::field::content_type);
  if (type == request.end() || !is_json_content_type(net::to_std(type->value()))) {
    return std::unexpected(
        plain(net::http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"));
  }
  if (exchange.body_too_large()) {
    return std::unexpected(
        plain(net::http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"));
  }
  const std::string& body = request.body();
  auto noted = core::parse_json_noting_duplicates(body);
  if (noted.too_deep) {
    return std::unexpected(plain(net::http::status::bad_request,
                                 "Failed to parse the request body as JSON: " + core::json_too_deep_message()));
  }
  if (noted.value.is_discarded()) {
    auto reread = core::parse_json_bounded_or_reason(body);
    std::string reason = reread ? "syntax error" : reread.error();
    return std::unexpected(plain(net::http::status::bad_request, "Failed to parse the request body as JSON: " + reason));
  }
  if (noted.duplicate) return std::unexpected(unreadable_shape("duplicate field `" + noted.duplicate->key + "`"));
  return std::move(noted.value);
}

}  // namespace velto::remote
