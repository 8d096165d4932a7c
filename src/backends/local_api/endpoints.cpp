#include "backends/local_api/endpoints.h"

#include "backends/local_api/catalogue.h"
#include "backends/remote_tool_table.h"
#include "net/json_response.h"

namespace velto::backends::local_api {

using Json = nlohmann::ordered_json;

namespace {

std::string json_string(std::string_view text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Written out directly rather than through a JSON tree: this answer is asked
// for far more often than any other, and only its texts need escaping.
boost::asio::awaitable<net::Response> models_answer(std::shared_ptr<const LocalApiShared> shared) {
  Catalogue catalogue = co_await gather_catalogue(*shared);
  std::string body = R"({"object":"list","data":[)";
  bool first = true;
  for (const auto& entry : catalogue) {
    if (!first) body += ',';
    first = false;
    body += R"({"id":)";
    body += json_string(qualified_id(entry.lane, entry.id));
    body += R"(,"object":"model","created":0,"owned_by":)";
    body += json_string(lane_display_name(entry.lane));
    body += '}';
  }
  body += "]}";
  net::Response response{net::http::status::ok, 11};
  response.set(net::http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.prepare_payload();
  co_return response;
}

boost::asio::awaitable<net::Response> health_answer(std::shared_ptr<const LocalApiShared> shared) {
  Catalogue catalogue = co_await gather_catalogue(*shared);
  Json lanes = Json::object();
  for (Lane lane : kAllLanes) {
    Json entry;
    entry["label"] = lane_display_name(lane);
    entry["base"] = nullptr;
    for (const auto& upstream : shared->config.upstreams) {
      if (lane_from_prefix(upstream.lane_prefix) == lane) {
        entry["base"] = upstream.base;
        break;
      }
    }
    size_t models = 0;
    for (const auto& item : catalogue) models += item.lane == lane ? 1 : 0;
    entry["models"] = models;
    lanes[std::string(lane_prefix(lane))] = std::move(entry);
  }
  Json body;
  body["ok"] = true;
  body["reach"] = shared->config.lan ? "lan" : "localhost";
  body["port"] = shared->config.port;
  body["lanes"] = std::move(lanes);
  co_return net::json_response(body);
}

Json tools_catalogue() {
  Json data = Json::array();
  for (const auto& tool : kRemoteTools) {
    Json row;
    row["name"] = tool.name;
    row["requires_permission"] = tool.permission ? Json(tool.permission) : Json(nullptr);
    row["description"] = tool.description;
    data.push_back(std::move(row));
  }
  Json body;
  body["object"] = "list";
  body["data"] = std::move(data);
  body["note"] =
      "Availability depends on the permissions the user granted in Settings → Remote Access. This list is "
      "the catalogue, not the current grant.";
  body["callable_here"] = false;
  body["how_to_call"] =
      "This endpoint is a catalogue, not a call surface: there is no POST here. These tools run inside Velto AI "
      "itself — from a chat, or over Remote Access after pairing in Settings → Remote Access. An HTTP endpoint "
      "for agent runs is planned and not built yet.";
  return body;
}

Json local_api_docs() {
  auto route = [](const char* method, const char* path, const char* note) {
    Json row;
    row["method"] = method;
    row["path"] = path;
    row["note"] = note;
    return row;
  };
  auto lane = [](const char* prefix, const char* name) {
    Json row;
    row["prefix"] = prefix;
    row["name"] = name;
    return row;
  };
  Json auth;
  auth["required"] = "always, also on 127.0.0.1";
  auth["headers"] = Json::array({"Authorization: Bearer <token>", "x-api-key: <token>"});
  auth["where_from"] = "Settings → Local API in the Velto AI app generates it.";
  Json names;
  names["form"] = "<lane>/<id as the backend knows it>";
  names["lanes"] = Json::array({lane("kh", "Velto Engine"), lane("ollama", "Ollama"), lane("lmstudio", "LM Studio")});
  names["prefix_optional"] =
      "A bare id works when exactly one lane holds it. When two lanes hold the same name the request is refused "
      "rather than guessed — send the qualified id.";
  names["round_trip"] = "Responses echo the qualified id, so what comes back is always findable in GET /v1/models.";
  Json errors;
  errors["shape"] = "OpenAI's: { error: { message, type, param, code } }";
  errors["codes"] = Json::array({"invalid_api_key", "invalid_body", "missing_required_parameter", "model_not_found",
                                 "model_ambiguous", "lane_unavailable"});
  errors["lane_unavailable"] =
      "The name asked for a real lane that currently holds no models — that backend is most likely not running.";

  Json docs;
  docs["object"] = "documentation";
  docs["name"] = "Velto AI local model API";
  docs["summary"] = "One OpenAI-compatible address in front of every model backend on this machine.";
  docs["auth"] = std::move(auth);
  docs["model_names"] = std::move(names);
  docs["routes"] = Json::array({
      route("GET", "/v1/models", "Every model across every running lane."),
      route("POST", "/v1/chat/completions", "Requires `model` and `messages`. `stream: true` streams."),
      route("POST", "/v1/completions", "Requires `model` and `prompt`."),
      route("POST", "/v1/embeddings", "Requires `model` and `input`."),
      route("GET", "/kh/v1/health", "Per-lane state: address, reachable, model count."),
      route("GET", "/kh/v1/tools", "Catalogue of Velto AI agent tools. Not callable over HTTP yet."),
      route("GET", "/kh/v1/docs", "This page."),
  });
  docs["passthrough"] =
      "Everything other than `model` goes to the backend untouched — temperature, tools, response_format, and "
      "whatever else that backend supports. What a lane cannot do, this API cannot add.";
  docs["errors"] = std::move(errors);
  docs["cors"] =
      "Off until you list an origin under Settings → Local API. No wildcard: name the origin you want to let read "
      "your local model traffic.";
  docs["request_id"] =
      "Every response carries `x-request-id`. Send your own and it is kept, so a report can be correlated.";
  return docs;
}

net::Response no_route_answer(std::string_view method, std::string_view path) {
  std::string message = "No route " + std::string(method) + " " + std::string(path.empty() ? "/" : path) +
                        ". This server speaks /v1/models, /v1/chat/completions, /v1/completions, /v1/embeddings, "
                        "/kh/v1/health, /kh/v1/tools and /kh/v1/docs — the last one describes all of them.";
  return error_answer(404, message, "invalid_request_error");
}

}  // namespace velto::backends::local_api
