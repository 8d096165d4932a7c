#include "backends/local_api/forward.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <set>

#include "backends/local_api/catalogue.h"
#include "backends/local_api/stream_rewrite.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "engine/engine_key.h"
#include "net/async_http_client.h"

namespace velto::backends::local_api {
namespace {

namespace asio = boost::asio;
namespace http = net::http;
using Json = nlohmann::ordered_json;

const std::set<std::string, std::less<>> kNeverForwarded = {
    "authorization", "x-api-key", "host", "content-length", "connection", "keep-alive",
    "proxy-authenticate", "proxy-authorization", "te", "transfer-encoding"};

bool is_error_status(int status) { return status >= 400 && status <= 599; }
bool is_success(int status) { return status >= 200 && status <= 299; }

bool visible_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::string json_reader_reason(std::string_view text) {
  if (text.starts_with("[json.exception.")) text.remove_prefix(text.find("] ") + 2);
  return std::string(text);
}

std::string lane_name(Lane lane) { return std::string(lane_display_name(lane)); }

LocalApiAnswer whole(net::Response response) { return LocalApiAnswer{std::move(response), {}}; }

LocalApiAnswer missing_parameter(std::string_view message, std::string_view param) {
  return whole(error_answer(400, message, "invalid_request_error", param, "missing_required_parameter"));
}

LocalApiAnswer resolution_error(const Resolution& resolution, std::string_view model) {
  const std::string quoted = "'" + std::string(model) + "'";
  if (std::holds_alternative<ModelAmbiguous>(resolution)) {
    std::string candidates;
    for (const auto& id : std::get<ModelAmbiguous>(resolution).candidates) {
      candidates += (candidates.empty() ? "" : ", ") + id;
    }
    return whole(error_answer(400,
                              "Model " + quoted + " exists in more than one local backend (" + candidates +
                                  "). Use the qualified id so the choice is yours, not ours.",
                              "invalid_request_error", "model", "model_ambiguous"));
  }
  if (const auto* lane = std::get_if<LaneUnavailable>(&resolution)) {
    std::string name = lane_name(lane->lane);
    return whole(error_answer(404,
                              "Model " + quoted + " asks for the " + name + " lane, but " + name +
                                  " currently reports no models — it is most likely not running. Start it, then "
                                  "call GET /v1/models. GET /kh/v1/health shows every lane and what it holds.",
                              "invalid_request_error", "model", "lane_unavailable"));
  }
  return whole(error_answer(404, "Unknown model " + quoted + ". Call GET /v1/models to see what is loaded locally.",
                            "invalid_request_error", "model", "model_not_found"));
}

net::HttpHeaders forwarded_headers(const HeaderMap& headers) {
  net::HttpHeaders out;
  for (const auto& [name, value] : headers) {
    if (kNeverForwarded.contains(name)) continue;
    net::HttpHeader header{name, value};
    if (net::is_acceptable_header(header)) out.push_back(std::move(header));
  }
  if (!headers.contains("content-type")) out.push_back({"content-type", "application/json"});
  return out;
}

// One streamed answer in flight: the upstream transfer, the line splitter and
// its rewrite state, and the request's active hold, which ends with it.
struct StreamJob {
  std::shared_ptr<net::AsyncHttpReader> upstream;
  StreamRewriteState rewrite;
  SseLineSplitter splitter;
  bool success = false;
  std::shared_ptr<LocalApiUsage> usage;
  ActiveHold hold{nullptr};
};

// Passes the upstream body on as it arrives, whole lines rewritten, only an
// unfinished line held back. A client that goes away drops the stream (and
// its hold) without counts; an upstream that breaks off counts as failed and
// breaks the client's transfer off too.
asio::awaitable<void> relay_stream(net::HttpExchange& exchange, http::status status, net::HeaderList head,
                                   std::shared_ptr<StreamJob> job) {
  bool open = co_await exchange.start_chunked(status, head);
  if (!open) co_return;
  for (;;) {
    net::HttpStream::Event event = co_await job->upstream->next();
    if (event.kind == net::HttpStream::EventKind::kHead) continue;
    if (event.kind == net::HttpStream::EventKind::kData) {
      std::string out = job->splitter.feed(event.data, job->rewrite);
      bool written = co_await exchange.write_chunk(out);
      if (!written) co_return;
      continue;
    }
    if (event.kind == net::HttpStream::EventKind::kEnd) {
      std::string out = job->splitter.finish(job->rewrite);
      if (job->success) job->usage->add_counts(job->rewrite.last_counts);
      job->hold.release();
      bool written = co_await exchange.write_chunk(out);
      if (written) co_await exchange.finish_chunked();
      co_return;
    }
    ++job->usage->failed;
    job->hold.release();
    exchange.abort_chunked();
    co_return;
  }
}

LocalApiAnswer streamed_answer(http::status status, const std::string& content_type, std::shared_ptr<StreamJob> job) {
  LocalApiAnswer answer;
  answer.response = net::Response{status, 11};
  answer.response.set(http::field::content_type, content_type);
  answer.stream = [status, job = std::move(job)](net::HttpExchange& exchange, const net::HeaderList& head) {
    return relay_stream(exchange, status, head, job);
  };
  return answer;
}

asio::awaitable<LocalApiAnswer> forward(ModelRoute route, std::shared_ptr<const LocalApiShared> shared,
                                        const HeaderMap& headers, const std::string& body, ActiveHold& hold) {
  auto parsed = core::parse_ordered_json_noting_duplicates(body);
  if (parsed.too_deep) {
    co_return whole(error_answer(400,
                                 "Body nests arrays and objects deeper than " +
                                     std::to_string(core::kMaxJsonDepth) + " levels.",
                                 "invalid_request_error", std::nullopt, "invalid_body"));
  }
  if (parsed.value.is_discarded()) {
    // Read again only for the reader's reason.
    if (auto reread = core::parse_json_bounded_or_reason<Json>(body); !reread) {
      co_return whole(error_answer(400, "Body is not JSON: " + json_reader_reason(reread.error()),
                                   "invalid_request_error", std::nullopt, "invalid_body"));
    }
  }
  if (parsed.duplicate) {
    // The upstream would read one of the two values and the resolution the
    // other, so neither is taken.
    const auto& repeat = *parsed.duplicate;
    std::string where;
    for (const auto& step : repeat.path) where += (where.empty() ? "" : ".") + step;
    co_return whole(error_answer(400,
                                 "Body names the member '" + repeat.key + "' twice" +
                                     (where.empty() ? std::string() : " in '" + where + "'") + ".",
                                 "invalid_request_error", repeat.key, "invalid_body"));
  }
  Json value = std::move(parsed.value);
  std::string model;
  if (value.is_object()) {
    if (auto it = value.find("model"); it != value.end() && it->is_string()) model = core::trim(it->get<std::string>());
  }
  if (model.empty()) {
    co_return missing_parameter(
        "Missing required parameter: 'model'. Call GET /v1/models for the ids this server accepts.", "model");
  }
  std::string field(route.required_field);
  auto required = value.find(field);
  if (required == value.end() || required->is_null()) {
    co_return missing_parameter("Missing required parameter: '" + field + "'.", field);
  }
  if (required->is_array() && required->empty()) {
    co_return missing_parameter("'" + field + "' is empty. Send at least one entry.", field);
  }

  Catalogue catalogue = co_await gather_catalogue(*shared);
  Resolution resolution = resolve_model(model, catalogue);
  const auto* resolved = std::get_if<Resolved>(&resolution);
  if (resolved == nullptr) co_return resolution_error(resolution, model);
  set_body_model(value, resolved->backend_id);
  auto stream_it = value.find("stream");
  bool streamed = stream_it != value.end() && stream_it->is_boolean() && stream_it->get<bool>();

  const Upstream* upstream = nullptr;
  for (const auto& candidate : shared->config.upstreams) {
    if (lane_from_prefix(candidate.lane_prefix) == resolved->lane) {
      upstream = &candidate;
      break;
    }
  }
  const std::string name = lane_name(resolved->lane);
  if (upstream == nullptr) co_return whole(error_answer(502, name + " has no configured address.", "api_error"));
  const std::string base = trim_base(upstream->base);

  net::HttpRequest request;
  request.method = "POST";
  request.url = base + std::string(route.path_suffix);
  request.headers = forwarded_headers(headers);
  // The engine's own key goes only to a port the built-in engine really
  // listens on, never to whatever else holds the configured port.
  if (resolved->lane == Lane::kEngine && shared->engine &&
      engine::is_localhost_url(request.url, engine::engine_ports_in_use(*shared->engine))) {
    request.headers.push_back({"authorization", engine::engine_bearer_header()});
  }
  request.body = value.dump();
  request.connect_timeout = kUpstreamConnectTimeout;
  request.total_timeout = net::kNoTimeLimit;
  request.reuse_connection = true;

  std::shared_ptr<net::AsyncHttpReader> upstream_stream = shared->client->open(std::move(request));
  net::HttpStream::Event first = co_await upstream_stream->next();
  if (first.kind != net::HttpStream::EventKind::kHead) {
    co_return whole(error_answer(502, name + " did not answer at " + base + ": " + core::error_text(first.error),
                                 "api_error"));
  }
  int status = first.head.status;
  if (status < 100 || status > 999) co_return whole(error_answer(500, "Could not build the response.", "api_error"));
  std::string content_type = "application/json";
  if (auto backend_type = net::find_header(first.head.headers, "content-type");
      backend_type && visible_or_tab(*backend_type)) {
    content_type = *backend_type;
  }
  const std::string client_id = qualified_id(resolved->lane, resolved->backend_id);

  if (streamed) {
    auto job = std::make_shared<StreamJob>();
    job->upstream = std::move(upstream_stream);
    job->rewrite.qualified_id = client_id;
    job->success = is_success(status);
    job->usage = shared->usage;
    job->hold = std::move(hold);
    co_return streamed_answer(static_cast<http::status>(status), content_type, std::move(job));
  }

  std::string answer_body;
  for (;;) {
    net::HttpStream::Event event = co_await upstream_stream->next();
    if (event.kind == net::HttpStream::EventKind::kData) {
      answer_body += event.data;
    } else if (event.kind == net::HttpStream::EventKind::kEnd) {
      break;
    } else if (event.kind != net::HttpStream::EventKind::kHead) {
      co_return whole(error_answer(502, name + " broke off mid-answer: " + core::error_text(event.error), "api_error"));
    }
  }
  if (!core::json_nesting_within(answer_body)) {
    co_return whole(error_answer(502, name + " answered JSON nested deeper than " + std::to_string(core::kMaxJsonDepth) + " levels.",
                                 "api_error"));
  }
  Json answer_json = core::parse_json_bounded<Json>(answer_body);
  bool is_json = !answer_json.is_discarded();
  if (is_success(status)) shared->usage->add_counts(is_json ? read_usage_tokens(answer_json) : std::nullopt);
  hold.release();
  net::Response response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, content_type);
  if (is_json) {
    set_body_model(answer_json, client_id);
    response.body() = answer_json.dump();
  } else {
    response.body() = std::move(answer_body);
  }
  response.prepare_payload();
  co_return whole(std::move(response));
}

}  // namespace

asio::awaitable<LocalApiAnswer> proxy_local_api_request(ModelRoute route, std::shared_ptr<const LocalApiShared> shared,
                                                        const HeaderMap& headers, const std::string& body) {
  std::string intake_model;
  {
    auto value = core::parse_json_bounded(body);
    if (value.is_object()) {
      if (auto it = value.find("model"); it != value.end() && it->is_string()) intake_model = it->get<std::string>();
    }
  }
  ++shared->usage->requests;
  ActiveHold hold(shared->usage);
  shared->usage->set_last(std::move(intake_model), now_millis());

  LocalApiAnswer answer = co_await forward(route, shared, headers, body, hold);
  if (is_error_status(static_cast<int>(answer.response.result_int()))) ++shared->usage->failed;
  co_return answer;
}

}  // namespace velto::backends::local_api
