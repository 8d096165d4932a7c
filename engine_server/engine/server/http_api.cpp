#include "engine/server/http_api.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <random>

#include "engine/template/chat_output.h"
#include "core/json_duplicates.h"
#include "engine/template/json_depth.h"

namespace velto::engine_server {
namespace {

namespace asio = net::asio;
namespace http = net::http;
using nlohmann::json;

json loading_error() { return error_body(503, "Loading model", "unavailable_error"); }
json health_ok() { return {{"status", "ok"}}; }

void add_cors(net::Response& response) {
  response.set("Access-Control-Allow-Origin", "*");
}

net::asio::awaitable<void> send_json(net::HttpExchange& exchange, int status, const json& body) {
  auto response = net::make_response(static_cast<http::status>(status), body.dump(-1, ' ', false, json::error_handler_t::replace),
                                     "application/json; charset=utf-8");
  add_cors(response);
  co_await exchange.respond(std::move(response));
}

net::asio::awaitable<void> send_error(net::HttpExchange& exchange, int status, const std::string& message,
                                      const std::string& type = "invalid_request_error") {
  co_await send_json(exchange, status, error_body(status, message, type));
}

std::string random_id(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex lock;
  std::lock_guard guard(lock);
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out = prefix;
  for (int i = 0; i < 24; ++i) out += digits[random() % 36];
  return out;
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Waits for the next events of a job without blocking the io thread.
class EventWaiter {
 public:
  EventWaiter(asio::any_io_executor executor, std::shared_ptr<Channel> channel)
      : timer_(std::make_shared<asio::steady_timer>(executor)), channel_(std::move(channel)) {
    std::weak_ptr<asio::steady_timer> weak = timer_;
    channel_->wake = [executor, weak] {
      asio::post(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    };
  }
  ~EventWaiter() { channel_->cancelled = true; }

  asio::awaitable<std::deque<Event>> next() {
    for (;;) {
      auto events = channel_->take();
      if (!events.empty()) co_return events;
      timer_->expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<Channel> channel_;
};

// ---- request reading ---------------------------------------------------------------

struct BadRequest {
  std::string message;
};

std::optional<double> number_field(const json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  if (!body[name].is_number()) throw BadRequest{std::string("The field '") + name + "' must be a number."};
  return body[name].get<double>();
}

SamplingParams read_sampling(const json& body) {
  SamplingParams p;
  if (auto v = number_field(body, "temperature")) p.temperature = static_cast<float>(*v);
  if (auto v = number_field(body, "top_k")) p.top_k = static_cast<int32_t>(*v);
  if (auto v = number_field(body, "top_p")) p.top_p = static_cast<float>(*v);
  if (auto v = number_field(body, "min_p")) p.min_p = static_cast<float>(*v);
  if (auto v = number_field(body, "repeat_penalty")) p.repeat_penalty = static_cast<float>(*v);
  if (auto v = number_field(body, "presence_penalty")) p.presence_penalty = static_cast<float>(*v);
  if (auto v = number_field(body, "frequency_penalty")) p.frequency_penalty = static_cast<float>(*v);
  if (auto v = number_field(body, "repeat_last_n")) p.penalty_last_n = static_cast<int32_t>(*v);
  if (auto v = number_field(body, "seed"); v && *v >= 0) p.seed = static_cast<uint64_t>(*v);
  return p;
}

GenerationJob read_generation(const json& body) {
  GenerationJob job;
  job.sampling = read_sampling(body);
  for (const char* name : {"max_tokens", "max_completion_tokens", "n_predict"}) {
    if (auto v = number_field(body, name)) {
      job.max_tokens = *v > 0 ? static_cast<int64_t>(*v) : -1;
      break;
    }
  }
  if (body.contains("stop") && !body["stop"].is_null()) {
    const json& stop = body["stop"];
    if (stop.is_string()) {
      job.stop.push_back(stop.get<std::string>());
    } else if (stop.is_array()) {
      for (const auto& s : stop) {
        if (!s.is_string()) throw BadRequest{"The field 'stop' must be a text or a list of texts."};
        job.stop.push_back(s.get<std::string>());
      }
    } else {
      throw BadRequest{"The field 'stop' must be a text or a list of texts."};
    }
  }
  return job;
}

bool flag_field(const json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return false;
  if (!body[name].is_boolean()) throw BadRequest{std::string("The field '") + name + "' must be true or false."};
  return body[name].get<bool>();
}

// Messages as the template sees them: text content, roles checked. Key order
// is kept, since templates print tool definitions and arguments as JSON.
using ordered_json = nlohmann::ordered_json;
ordered_json read_messages(const ordered_json& body) {
  if (!body.contains("messages") || !body["messages"].is_array()) {
    throw BadRequest{"The field 'messages' must be a list of messages."};
  }
  if (body["messages"].empty()) throw BadRequest{"The field 'messages' must not be empty."};
  ordered_json messages = ordered_json::array();
  for (const auto& message : body["messages"]) {
    if (!message.is_object() || !message.contains("role") || !message["role"].is_string()) {
      throw BadRequest{"Every message must be an object with a text 'role'."};
    }
    ordered_json copy = message;
    if (message.contains("content") && message["content"].is_array()) {
      std::string text;
      for (const auto& part : message["content"]) {
        if (!part.is_object()) throw BadRequest{"A message content part must be an object."};
        std::string type = part.value("type", "");
        if (type == "text" && part.contains("text") && part["text"].is_string()) {
          if (!text.empty()) text += "\n";
          text += part["text"].get<std::string>();
        } else if (type == "image_url" || type == "input_image" || type == "image") {
          throw BadRequest{"image input is not supported by this model"};
        } else {
          throw BadRequest{"Unsupported message content part '" + type + "'."};
        }
      }
      copy["content"] = text;
    } else if (message.contains("content") && !message["content"].is_string() && !message["content"].is_null()) {
      throw BadRequest{"A message 'content' must be a text, a list of parts or null."};
    }
    if (copy.contains("tool_calls") && copy["tool_calls"].is_array()) {
      // Templates expect arguments as objects; the API carries them as JSON text.
      for (auto& call : copy["tool_calls"]) {
        if (call.is_object() && call.contains("function") && call["function"].is_object()) {
          auto& args = call["function"]["arguments"];
          // Arguments nested too deep stay a text.
          if (args.is_string()) {
            auto parsed = core::parse_json_bounded<ordered_json>(args.get_ref<const std::string&>(), kMaxJsonDepth);
            if (!parsed.is_discarded()) args = std::move(parsed);
          }
        }
      }
    }
    messages.push_back(std::move(copy));
  }
  return messages;
}

json usage_json(const Event& done) {
  return {{"prompt_tokens", done.prompt_tokens},
          {"completion_tokens", done.completion_tokens},
          {"total_tokens", done.prompt_tokens + done.completion_tokens},
          {"prompt_tokens_details", {{"cached_tokens", done.cached_tokens}}}};
}

json timings_json(const Event& done) {
  auto per_second = [](int64_t n, double ms) { return ms > 0 ? n * 1000.0 / ms : 0.0; };
  int64_t evaluated = done.prompt_tokens - done.cached_tokens;
  return {{"cache_n", done.cached_tokens},
          {"prompt_n", evaluated},
          {"prompt_ms", done.prompt_ms},
          {"prompt_per_second", per_second(evaluated, done.prompt_ms)},
          {"predicted_n", done.completion_tokens},
          {"predicted_ms", done.generation_ms},
          {"predicted_per_second", per_second(done.completion_tokens, done.generation_ms)}};
}

json tool_calls_json(const std::vector<ToolCall>& calls) {
  json out = json::array();
  for (size_t i = 0; i < calls.size(); ++i) {
    out.push_back({{"index", i},
                   {"id", random_id("call_").substr(0, 14)},
                   {"type", "function"},
                   {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments}}}});
  }
  return out;
}

json chat_answer(const std::string& id, int64_t created, const std::string& model, json message,
                 const std::string& finish, const Event& done) {
  return {{"id", id},
          {"object", "chat.completion"},
          {"created", created},
          {"model", model},
          {"choices", json::array({{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}}})},
          {"usage", usage_json(done)},
          {"timings", timings_json(done)}};
}

json model_list(const EngineService& engine, const std::string& name) {
  const auto& hp = engine.model().hp;
  return {{"object", "list"},
          {"data", json::array({{{"id", name},
                                 {"object", "model"},
                                 {"created", now_seconds()},
                                 {"owned_by", "velto"},
                                 {"meta", {{"n_ctx_train", hp.n_ctx_train},
                                           {"n_ctx", engine.n_ctx()},
                                           {"n_embd", hp.n_embd},
                                           {"n_vocab", hp.n_vocab},
                                           {"architecture", hp.architecture}}}}})}};
}

json slot_list(const EngineService& engine) {
  SlotStatus slot = engine.slot_status();
  return json::array({{{"id", 0},
                       {"n_ctx", engine.n_ctx()},
                       {"n_prompt_tokens", slot.n_prompt_tokens},
                       {"is_processing", slot.processing}}});
}

net::HeaderList stream_headers() {
  return {{"Content-Type", "text/event-stream"},
          {"Cache-Control", "no-cache"},
          {"Access-Control-Allow-Origin", "*"}};
}

std::string sse(const json& chunk) {
  return "data: " + chunk.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// ---- chat completions -----------------------------------------------------------------

asio::awaitable<void> chat_completions(net::HttpExchange& exchange, const json& body, const ordered_json& ordered,
                                       ApiState& state, std::shared_ptr<EngineService> engine) {
  auto chat_template = state.chat_template();
  ordered_json messages = read_messages(ordered);
  ordered_json tools = ordered.contains("tools") && ordered["tools"].is_array() && !ordered["tools"].empty()
                           ? ordered["tools"] : ordered_json();
  ordered_json extra = ordered.contains("chat_template_kwargs") && ordered["chat_template_kwargs"].is_object()
                           ? ordered["chat_template_kwargs"] : ordered_json::object();
  bool stream = flag_field(body, "stream");
  bool include_usage = stream && body.contains("stream_options") && body["stream_options"].is_object() &&
                       body["stream_options"].value("include_usage", false);
  GenerationJob job = read_generation(body);
  auto prompt = chat_template->render(messages, tools, true, extra);
  if (!prompt) {
    co_await send_error(exchange, 400, prompt.error().message);
    co_return;
  }
  job.prompt = std::move(*prompt);
  auto bos = engine->tokenizer().bos();
  job.add_special = !(bos && job.prompt.rfind(engine->tokenizer().text(*bos), 0) == 0);
  std::string tail = job.prompt.substr(job.prompt.size() - std::min<size_t>(job.prompt.size(), 32));
  size_t tail_end = tail.find_last_not_of(" \t\r\n");
  bool starts_in_reasoning = tail_end != std::string::npos && tail.substr(0, tail_end + 1).ends_with("<think>");

  auto channel = std::make_shared<Channel>();
  EventWaiter waiter(co_await asio::this_coro::executor, channel);
  engine->generate(std::move(job), channel);

  ChatOutputParser parser(starts_in_reasoning, !tools.is_null());
  std::string id = random_id("chatcmpl-");
  int64_t created = now_seconds();
  auto chunk = [&](json delta, json finish) {
    return json{{"id", id},
                {"object", "chat.completion.chunk"},
                {"created", created},
                {"model", state.model_name},
                {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}})}};
  };
  auto delta_json = [](const ChatDelta& d) {
    json out = json::object();
    if (!d.reasoning.empty()) out["reasoning_content"] = d.reasoning;
    if (!d.content.empty()) out["content"] = d.content;
    return out;
  };

  std::string content, reasoning;
  bool started = false;
  for (;;) {
    auto events = co_await waiter.next();
    for (Event& event : events) {
      if (event.kind == Event::Kind::kError) {
        if (!started) {
          co_await send_json(exchange, event.status, event.body);
        } else {
          co_await exchange.write_chunk(sse(event.body));
          co_await exchange.finish_chunked();
        }
        co_return;
      }
      if (stream && !started) {
        started = true;
        if (!co_await exchange.start_chunked(http::status::ok, stream_headers())) co_return;
        json opening = {{"role", "assistant"}, {"content", nullptr}};
        std::string first_chunk = sse(chunk(std::move(opening), nullptr));
        if (!co_await exchange.write_chunk(first_chunk)) co_return;
      }
      if (event.kind == Event::Kind::kText) {
        ChatDelta d = parser.feed(event.text);
        if (stream) {
          if ((!d.content.empty() || !d.reasoning.empty()) &&
              !co_await exchange.write_chunk(sse(chunk(delta_json(d), nullptr)))) {
            co_return;  // the client went away; the waiter cancels the job
          }
        } else {
          content += d.content;
          reasoning += d.reasoning;
        }
        continue;
      }
      if (event.kind != Event::Kind::kDone) continue;
      ChatDelta last = parser.finish();
      const auto& calls = parser.tool_calls();
      std::string finish = calls.empty() ? event.finish_reason : "tool_calls";
      if (stream) {
        if (!last.content.empty() || !last.reasoning.empty()) co_await exchange.write_chunk(sse(chunk(delta_json(last), nullptr)));
        if (!calls.empty()) {
          json calls_delta = {{"tool_calls", tool_calls_json(calls)}};
          std::string calls_chunk = sse(chunk(std::move(calls_delta), nullptr));
          co_await exchange.write_chunk(calls_chunk);
        }
        json final_chunk = chunk(json::object(), finish);
        final_chunk["timings"] = timings_json(event);
        co_await exchange.write_chunk(sse(final_chunk));
        if (include_usage) {
          json usage_chunk = chunk(json::object(), nullptr);
          usage_chunk["choices"] = json::array();
          usage_chunk["usage"] = usage_json(event);
          co_await exchange.write_chunk(sse(usage_chunk));
        }
        co_await exchange.write_chunk("data: [DONE]\n\n");
        co_await exchange.finish_chunked();
        co_return;
      }
      content += last.content;
      reasoning += last.reasoning;
      json message = {{"role", "assistant"}, {"content", calls.empty() || !content.empty() ? json(content) : json(nullptr)}};
      if (!reasoning.empty()) message["reasoning_content"] = reasoning;
      if (!calls.empty()) message["tool_calls"] = tool_calls_json(calls);
      json answer = chat_answer(id, created, state.model_name, std::move(message), finish, event);
      co_await send_json(exchange, 200, answer);
      co_return;
    }
  }
}

// ---- text completions -----------------------------------------------------------------

asio::awaitable<void> completions(net::HttpExchange& exchange, const json& body, ApiState& state,
                                  std::shared_ptr<EngineService> engine) {
  if (!body.contains("prompt")) throw BadRequest{"The field 'prompt' is missing."};
  const json& prompt = body["prompt"];
  GenerationJob job = read_generation(body);
  if (prompt.is_string()) {
    job.prompt = prompt.get<std::string>();
  } else if (prompt.is_array() && prompt.size() == 1 && prompt[0].is_string()) {
    job.prompt = prompt[0].get<std::string>();
  } else {
    throw BadRequest{"The field 'prompt' must be a text."};
  }
  bool stream = flag_field(body, "stream");
  bool include_usage = stream && body.contains("stream_options") && body["stream_options"].is_object() &&
                       body["stream_options"].value("include_usage", false);
  auto channel = std::make_shared<Channel>();
  EventWaiter waiter(co_await asio::this_coro::executor, channel);
  engine->generate(std::move(job), channel);
  std::string id = random_id("cmpl-");
  int64_t created = now_seconds();
  auto chunk = [&](const std::string& text, json finish) {
    return json{{"id", id},
                {"object", "text_completion"},
                {"created", created},
                {"model", state.model_name},
                {"choices", json::array({{{"index", 0}, {"text", text}, {"logprobs", nullptr}, {"finish_reason", std::move(finish)}}})}};
  };
  std::string text;
  bool started = false;
  for (;;) {
    for (Event& event : co_await waiter.next()) {
      if (event.kind == Event::Kind::kError) {
        if (!started) co_await send_json(exchange, event.status, event.body);
        else co_await exchange.finish_chunked();
        co_return;
      }
      if (stream && !started) {
        started = true;
        if (!co_await exchange.start_chunked(http::status::ok, stream_headers())) co_return;
      }
      if (event.kind == Event::Kind::kText) {
        if (stream) {
          if (!co_await exchange.write_chunk(sse(chunk(event.text, nullptr)))) co_return;
        } else {
          text += event.text;
        }
        continue;
      }
      if (event.kind != Event::Kind::kDone) continue;
      if (stream) {
        json final_chunk = chunk("", event.finish_reason);
        final_chunk["timings"] = timings_json(event);
        co_await exchange.write_chunk(sse(final_chunk));
        if (include_usage) {
          json usage_chunk = chunk("", nullptr);
          usage_chunk["choices"] = json::array();
          usage_chunk["usage"] = usage_json(event);
          co_await exchange.write_chunk(sse(usage_chunk));
        }
        co_await exchange.write_chunk("data: [DONE]\n\n");
        co_await exchange.finish_chunked();
      } else {
        json answer = chunk(text, event.finish_reason);
        answer["usage"] = usage_json(event);
        answer["timings"] = timings_json(event);
        co_await send_json(exchange, 200, answer);
      }
      co_return;
    }
  }
}

// A job whose one answer (a result or an error) is sent as it is.
asio::awaitable<void> relay_single(net::HttpExchange& exchange, std::shared_ptr<Channel> channel,
                                   const std::function<void()>& start) {
  EventWaiter waiter(co_await asio::this_coro::executor, channel);
  start();
  for (;;) {
    for (Event& event : co_await waiter.next()) {
      if (event.kind == Event::Kind::kError || event.kind == Event::Kind::kResult) {
        co_await send_json(exchange, event.status, event.body);
        co_return;
      }
    }
  }
}

asio::awaitable<void> embeddings(net::HttpExchange& exchange, const json& body, ApiState& state,
                                 std::shared_ptr<EngineService> engine) {
  if (!state.embeddings_mode) {
    co_await send_error(exchange, 501, "This server does not support embeddings; start it with --embeddings.",
                        "not_supported_error");
    co_return;
  }
  std::vector<std::string> inputs;
  const json input = body.contains("input") ? body["input"] : body.value("content", json());
  if (input.is_string()) {
    inputs.push_back(input.get<std::string>());
  } else if (input.is_array() && !input.empty()) {
    for (const auto& item : input) {
      if (!item.is_string()) throw BadRequest{"The field 'input' must be a text or a list of texts."};
      inputs.push_back(item.get<std::string>());
    }
  } else {
    throw BadRequest{"The field 'input' must be a text or a list of texts."};
  }
  auto channel = std::make_shared<Channel>();
  // Named before the co_await: g++ 12 destroys lambdas and braced temporaries
  // built inside a co_await expression twice.
  std::function<void()> start = [&] { engine->embed(std::move(inputs), channel); };
  co_await relay_single(exchange, channel, start);
}

asio::awaitable<void> slot_action(net::HttpExchange& exchange, std::string_view path, std::string_view query,
                                  const json& body, std::shared_ptr<EngineService> engine) {
  std::string_view id = path.substr(std::string_view("/slots/").size());
  if (id != "0") {
    co_await send_error(exchange, 400, "Invalid slot id: this server has one slot, 0.");
    co_return;
  }
  std::string action;
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (pair.rfind("action=", 0) == 0) action = pair.substr(7);
    start = end + 1;
  }
  if (action != "save" && action != "restore") {
    co_await send_error(exchange, 400, "The slot action must be 'save' or 'restore'.");
    co_return;
  }
  if (!body.contains("filename") || !body["filename"].is_string()) throw BadRequest{"The field 'filename' must be a text."};
  std::string filename = body["filename"].get<std::string>();
  auto channel = std::make_shared<Channel>();
  std::function<void()> start = [&] {
    if (action == "save") engine->save_slot(filename, channel);
    else engine->restore_slot(filename, channel);
  };
  co_await relay_single(exchange, channel, start);
}

json parse_body(const net::Request& request) {
  if (!core::json_nesting_within(request.body(), kMaxJsonDepth)) {
    throw BadRequest{"The request body nests arrays and objects deeper than " + std::to_string(kMaxJsonDepth) +
                     " levels."};
  }
  json body = core::parse_json_bounded(request.body(), kMaxJsonDepth);
  if (body.is_discarded()) throw BadRequest{"The request body is not valid JSON."};
  if (!body.is_object()) throw BadRequest{"The request body must be a JSON object."};
  return body;
}

}  // namespace

void ApiState::set_ready(std::shared_ptr<EngineService> engine, std::shared_ptr<ChatTemplate> chat_template) {
  std::lock_guard guard(lock_);
  engine_ = std::move(engine);
  template_ = std::move(chat_template);
}

std::shared_ptr<EngineService> ApiState::engine() const {
  std::lock_guard guard(lock_);
  return engine_;
}

std::shared_ptr<ChatTemplate> ApiState::chat_template() const {
  std::lock_guard guard(lock_);
  return template_;
}

// Its own copy: the engine program links almost nothing of the backend's core.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

net::asio::awaitable<void> handle_api_request(net::HttpExchange& exchange, std::shared_ptr<ApiState> state) {
  const net::Request& request = exchange.request();
  std::string_view target = net::to_std(request.target());
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  auto method = request.method();

  if (method == http::verb::options) {
    net::Response response{http::status::no_content, 11};
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.set("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.set("Access-Control-Max-Age", "600");
    response.prepare_payload();
    co_await exchange.respond(std::move(response));
    co_return;
  }
  auto engine = state->engine();
  if (path == "/health" || path == "/v1/health") {
    if (!engine) co_await send_json(exchange, 503, loading_error());
    else co_await send_json(exchange, 200, health_ok());
    co_return;
  }
  if (path == "/v1/models" || path == "/models") {
    if (!engine) {
      co_await send_json(exchange, 503, loading_error());
      co_return;
    }
    json models = model_list(*engine, state->model_name);
    co_await send_json(exchange, 200, models);
    co_return;
  }
  if (!state->api_key.empty()) {
    std::string_view given = net::to_std(request[http::field::authorization]);
    std::string expected = "Bearer " + state->api_key;
    if (!equal_in_constant_time(given, expected)) {
      co_await send_error(exchange, 401, "Invalid API Key", "authentication_error");
      co_return;
    }
  }
  if (!engine) {
    co_await send_json(exchange, 503, loading_error());
    co_return;
  }
  std::optional<BadRequest> bad;
  try {
    if (path == "/slots" && method == http::verb::get) {
      json slots = slot_list(*engine);
      co_await send_json(exchange, 200, slots);
      co_return;
    }
    if (method != http::verb::post) {
      co_await send_error(exchange, 404, "There is no such route.", "not_found_error");
      co_return;
    }
    if (path.rfind("/slots/", 0) == 0) {
      co_await slot_action(exchange, path, query, parse_body(request), engine);
    } else if (path == "/v1/chat/completions" || path == "/chat/completions") {
      json body = parse_body(request);
      co_await chat_completions(exchange, body, core::parse_json_bounded<ordered_json>(request.body(), kMaxJsonDepth),
                                *state, engine);
    } else if (path == "/v1/completions" || path == "/completions" || path == "/completion") {
      co_await completions(exchange, parse_body(request), *state, engine);
    } else if (path == "/v1/embeddings" || path == "/embeddings") {
      co_await embeddings(exchange, parse_body(request), *state, engine);
    } else {
      co_await send_error(exchange, 404, "There is no such route.", "not_found_error");
    }
  } catch (const BadRequest& error) {
    bad = error;
  } catch (const json::exception& error) {
    bad = BadRequest{std::string("The request has a field of the wrong type: ") + error.what()};
  }
  if (bad && !exchange.answered()) co_await send_error(exchange, 400, bad->message);
}

}  // namespace velto::engine_server
