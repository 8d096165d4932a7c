#include "backends/local_api/pipeline.h"

#include <atomic>
#include <spdlog/spdlog.h>

#include "backends/local_api/endpoints.h"
#include "backends/local_api/forward.h"
#include "core/local_api_token.h"
#include "core/same_secret.h"
#include "core/text.h"
#include "net/json_response.h"

namespace velto::backends::local_api {
namespace {

namespace asio = boost::asio;
namespace http = net::http;

constexpr const char* kAuthMessage =
    "Missing or wrong API key. Send it as `Authorization: Bearer <token>` or `x-api-key`.";

bool visible_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// Trims ASCII white space (the only kind a visible-ASCII value can hold).
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const std::string& request_id_prefix() {
  static const std::string prefix = generate_local_api_token().substr(0, 8);
  return prefix;
}

std::atomic<uint64_t> request_counter{0};

std::string generated_request_id() {
  uint64_t n = request_counter.fetch_add(1);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(n));
  return "req_" + request_id_prefix() + "_" + hex;
}

net::Response empty_answer(http::status status) {
  net::Response response{status, 11};
  response.prepare_payload();
  return response;
}

// Outside the coroutines: g++ 12 may destroy braced temporaries twice there.
LocalApiAnswer plain_answer(net::Response response) {
  LocalApiAnswer answer;
  answer.response = std::move(response);
  return answer;
}

void set_cors_headers(net::Response& response, const std::string& origin) {
  response.set(http::field::access_control_allow_origin, origin);
  response.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
  response.set(http::field::access_control_allow_headers, "authorization, x-api-key, content-type, x-request-id");
  response.set(http::field::access_control_expose_headers, "x-request-id");
  response.set(http::field::access_control_max_age, "600");
}

struct Route {
  std::string_view path;
  http::verb method;
  std::optional<ModelRoute> model_route;  // the three forwarding routes
};

const Route kRoutes[] = {
    {"/v1/models", http::verb::get, std::nullopt},
    {"/v1/chat/completions", http::verb::post, ModelRoute{"/chat/completions", "messages"}},
    {"/v1/completions", http::verb::post, ModelRoute{"/completions", "prompt"}},
    {"/v1/embeddings", http::verb::post, ModelRoute{"/embeddings", "input"}},
    {"/kh/v1/health", http::verb::get, std::nullopt},
    {"/kh/v1/tools", http::verb::get, std::nullopt},
    {"/kh/v1/docs", http::verb::get, std::nullopt},
};

asio::awaitable<LocalApiAnswer> route(const net::HttpExchange& exchange, const HeaderMap& headers,
                                      const std::shared_ptr<const LocalApiShared>& shared) {
  const net::Request& request = exchange.request();
  std::string_view target = net::to_std(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  const Route* found = nullptr;
  for (const auto& candidate : kRoutes) {
    if (candidate.path == path) found = &candidate;
  }
  if (found == nullptr) {
    co_return plain_answer(no_route_answer(net::to_std(request.method_string()), path));
  }
  // HEAD is answered as GET: the exchange sends the headers and leaves out the body.
  http::verb method = request.method() == http::verb::head ? http::verb::get : request.method();
  if (method != found->method) co_return plain_answer(empty_answer(http::status::method_not_allowed));
  if (exchange.body_too_large()) co_return plain_answer(empty_answer(http::status::payload_too_large));
  // Each awaited value is taken into a variable first: g++ 12 destroys
  // temporaries twice when co_await sits inside a braced initialiser.
  LocalApiAnswer answer;
  if (found->model_route) {
    answer = co_await proxy_local_api_request(*found->model_route, shared, headers, request.body());
  } else if (path == "/v1/models") {
    answer.response = co_await models_answer(shared);
  } else if (path == "/kh/v1/health") {
    answer.response = co_await health_answer(shared);
  } else if (path == "/kh/v1/tools") {
    answer.response = net::json_response(tools_catalogue());
  } else {
    answer.response = net::json_response(local_api_docs());
  }
  co_return answer;
}

}  // namespace

HeaderMap header_map(const net::Request& request) {
  HeaderMap out;
  for (const auto& field : request) {
    std::string_view value = net::to_std(field.value());
    if (!visible_or_tab(value)) continue;
    out[core::to_lower_ascii(net::to_std(field.name_string()))] = std::string(value);
  }
  return out;
}

std::string request_id_for(const HeaderMap& headers) {
  auto it = headers.find("x-request-id");
  if (it != headers.end()) {
    std::string_view id = trim_ascii(it->second);
    bool valid = !id.empty() && id.size() <= 200;
    for (unsigned char c : id) valid = valid && c >= '!' && c <= '~';
    if (valid) return std::string(id);
  }
  return generated_request_id();
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed) {
  std::string_view trimmed = trim_ascii(origin);
  if (trimmed.empty() || trimmed == "*" || trimmed == "null") return false;
  std::string lowered = core::to_lower_ascii(trimmed);
  for (const auto& entry : allowed) {
    if (entry != "*" && entry.size() == trimmed.size() && core::to_lower_ascii(entry) == lowered) return true;
  }
  return false;
}

std::string presented_token(const HeaderMap& headers) {
  if (auto it = headers.find("authorization"); it != headers.end()) {
    const std::string& value = it->second;
    if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer "))) {
      return std::string(trim_ascii(std::string_view(value).substr(7)));
    }
  }
  if (auto it = headers.find("x-api-key"); it != headers.end()) return std::string(trim_ascii(it->second));
  return {};
}

net::Response error_answer(int status, std::string_view message, std::string_view type,
                           std::optional<std::string_view> param, std::optional<std::string_view> code) {
  nlohmann::ordered_json error;
  error["message"] = message;
  error["type"] = type;
  error["param"] = param ? nlohmann::ordered_json(*param) : nlohmann::ordered_json(nullptr);
  error["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json body;
  body["error"] = std::move(error);
  net::Response response = net::json_response(body);
  response.result(static_cast<unsigned>(status));
  return response;
}

asio::awaitable<void> serve_local_api(net::HttpExchange& exchange, std::shared_ptr<const LocalApiShared> shared) {
  HeaderMap headers = header_map(exchange.request());
  std::string request_id = request_id_for(headers);
  std::optional<std::string> origin;
  if (auto it = headers.find("origin"); it != headers.end()) origin = it->second;
  bool allowed = origin && origin_allowed(*origin, shared->config.cors_origins);

  LocalApiAnswer answer;
  if (exchange.request().method() == http::verb::options) {
    answer.response = empty_answer(http::status::no_content);
  } else if (!core::same_secret(presented_token(headers), shared->config.token)) {
    // Never the key itself: only that it was missing or wrong.
    spdlog::info("local API: refused a request whose API key was missing or wrong");
    answer.response = error_answer(401, kAuthMessage, "invalid_request_error", std::nullopt, "invalid_api_key");
    answer.response.set(http::field::www_authenticate, "Bearer realm=\"Velto AI local API\"");
  } else {
    answer = co_await route(exchange, headers, shared);
  }

  net::Response& response = answer.response;
  if (allowed) set_cors_headers(response, *origin);
  response.set(http::field::vary, "Origin");
  response.set("x-request-id", request_id);

  if (!answer.stream) {
    co_await exchange.respond(std::move(response));
    co_return;
  }
  net::HeaderList head;
  for (const auto& field : response) {
    std::string name(net::to_std(field.name_string()));
    if (core::to_lower_ascii(name) == "content-length") continue;
    head.emplace_back(std::move(name), std::string(net::to_std(field.value())));
  }
  co_await answer.stream(exchange, head);
}

}  // namespace velto::backends::local_api
