// The real local API server, started through its command on a free loopback
// port, in front of three stand-in backends.
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/json_duplicates.h"
#include "local_api_fixture.h"

namespace velto::backends::local_api::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The last model request a stand-in recorded: its headers (lower-case names)
// and its body.
struct Seen {
  std::map<std::string, std::string> headers;
  std::string raw_body;
  json body;
};
Seen last_model_request(const OpenAiStandin& standin) {
  Seen seen;
  for (const auto& entry : standin.log()) {
    if (entry["event"] != "request" || entry["method"] != "POST" || !entry.contains("body")) continue;
    seen.headers.clear();
    for (const auto& pair : entry["headers"]) {
      std::string name = pair[0];
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = pair[1];
    }
    seen.raw_body = entry["body"];
    seen.body = json::parse(seen.raw_body, nullptr, false);
  }
  return seen;
}

json error_of(const velto::test::HttpReply& reply) {
  auto body = json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"] : json();
}

TEST_F(LocalApiTest, ModelListHealthToolsAndDocs) {
  port = start();
  std::string models_text = request("GET", "/v1/models").body;
  auto models = json::parse(models_text);
  EXPECT_EQ(models["object"], "list");
  std::vector<std::string> ids;
  for (const auto& entry : models["data"]) ids.push_back(entry["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"kh/qwen3-8b.gguf", "ollama/llama3.2:latest", "ollama/shared-model",
                                           "lmstudio/shared-model", "lmstudio/org/mistral-7b"}));
  EXPECT_NE(models_text.find(R"({"id":"ollama/llama3.2:latest","object":"model","created":0,"owned_by":"Ollama"})"),
            std::string::npos);

  auto health = json::parse(request("GET", "/kh/v1/health").body);
  EXPECT_EQ(health["ok"], true);
  EXPECT_EQ(health["reach"], "localhost");
  EXPECT_EQ(health["port"], 0) << "the port asked for, not the one the system chose";
  EXPECT_EQ(health["lanes"]["lmstudio"]["base"], standins().lmstudio.url("/v1/"));
  EXPECT_EQ(health["lanes"]["lmstudio"]["models"], 2);
  EXPECT_EQ(health["lanes"]["kh"]["label"], "Velto Engine");

  auto tools = json::parse(request("GET", "/kh/v1/tools").body);
  ASSERT_EQ(tools["data"].size(), 13u);
  EXPECT_EQ(tools["callable_here"], false);
  std::set<std::string> open_tools;
  for (const auto& row : tools["data"]) {
    if (row["requires_permission"].is_null()) open_tools.insert(row["name"]);
  }
  EXPECT_EQ(open_tools, (std::set<std::string>{"web_search", "web_fetch", "system_info", "get_current_time"}));

  auto docs = request("GET", "/kh/v1/docs");
  EXPECT_EQ(docs.headers["content-type"], "application/json");
  auto doc = json::parse(docs.body);
  EXPECT_EQ(doc["routes"].size(), 7u);
  EXPECT_EQ(doc["errors"]["codes"].size(), 6u);
  EXPECT_TRUE(docs.body.starts_with(R"({"object":"documentation","name":"Velto AI local model API",)"));

  auto missing = request("DELETE", "/v2/foo?x=1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(error_of(missing)["message"].get<std::string>().starts_with(
      "No route DELETE /v2/foo. This server speaks"));
}

TEST_F(LocalApiTest, EmptyAndDefaultUpstreams) {
  port = start({{"upstreams", json::array()}});
  EXPECT_EQ(json::parse(request("GET", "/v1/models").body)["data"], json::array());
  auto health = json::parse(request("GET", "/kh/v1/health").body);
  for (const char* lane : {"kh", "ollama", "lmstudio"}) {
    EXPECT_TRUE(health["lanes"][lane]["base"].is_null()) << lane;
    EXPECT_EQ(health["lanes"][lane]["models"], 0) << lane;
  }
  auto reply = request("POST", "/v1/chat/completions", R"({"model":"ollama/x","messages":[{}]})");
  EXPECT_EQ(error_of(reply)["code"], "lane_unavailable");
}

TEST_F(LocalApiTest, ChatIsForwardedWithTheBackendIdAndAnsweredWithTheQualifiedOne) {
  port = start();
  auto reply = request("POST", "/v1/chat/completions",
                       R"({"temperature":0.5,"model":"ollama/llama3.2:latest","messages":[{"role":"user","content":"hi"}],"z":1})",
                       {{"x-request-id", "trace-1"}, {"x-api-key", kToken}, {"x-extra", "kept"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers["x-request-id"], "trace-1");
  auto answer = json::parse(reply.body);
  EXPECT_EQ(answer["model"], "ollama/llama3.2:latest");
  EXPECT_EQ(answer["choices"][0]["message"]["content"], "Hello world");

  Seen seen = last_model_request(standins().ollama);
  EXPECT_EQ(seen.raw_body,
            R"({"temperature":0.5,"model":"llama3.2:latest","messages":[{"role":"user","content":"hi"}],"z":1})")
      << "fields keep their order and values";
  EXPECT_EQ(seen.headers["x-request-id"], "trace-1");
  EXPECT_EQ(seen.headers["x-extra"], "kept");
  EXPECT_FALSE(seen.headers.contains("authorization"));
  EXPECT_FALSE(seen.headers.contains("x-api-key"));

  auto counts = usage();
  EXPECT_EQ(counts["requests"], 1);
  EXPECT_EQ(counts["failed"], 0);
  EXPECT_EQ(counts["active"], 0);
  EXPECT_EQ(counts["promptTokens"], 7);
  EXPECT_EQ(counts["completionTokens"], 2);
  EXPECT_EQ(counts["lastModel"], "ollama/llama3.2:latest");
}

TEST_F(LocalApiTest, CompletionsAndEmbeddingsPassTheirFieldsThrough) {
  port = start();
  auto completion = post_json("/v1/completions", {{"model", "lmstudio/org/mistral-7b"}, {"prompt", "Once"}});
  EXPECT_EQ(completion["model"], "lmstudio/org/mistral-7b");
  EXPECT_EQ(last_model_request(standins().lmstudio).body["model"], "org/mistral-7b");
  for (const char* format : {"float", "base64"}) {
    auto embedding = post_json("/v1/embeddings",
                               {{"model", "ollama/shared-model"}, {"input", {"a", "b"}}, {"encoding_format", format}});
    EXPECT_EQ(embedding["model"], "ollama/shared-model");
    ASSERT_EQ(embedding["data"].size(), 2u);
    EXPECT_EQ(embedding["data"][0]["embedding"].is_string(), std::string(format) == "base64");
  }
  auto counts = usage();
  EXPECT_EQ(counts["requests"], 3);
  EXPECT_EQ(counts["withoutCounts"], 0);
  EXPECT_EQ(counts["promptTokens"], 7 + 3 + 3);
}

TEST_F(LocalApiTest, EngineKeyGoesOnlyToThePortTheEngineRuns) {
  const auto& engine_standin = standins().engine;
  // The engine record names the engine stand-in's port.
  state.engine_server.lock()->emplace(engine::EngineServer{{}, engine_standin.port(), "/m.gguf"});
  // "kh" on the engine's port: the stand-in demands the engine's key and gets it.
  port = start({{"upstreams", json::array({json::array({"kh", engine_standin.url("/v1")})})}});
  auto reply = request("POST", "/v1/chat/completions", R"({"model":"kh/qwen3-8b.gguf","messages":[1]})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(last_model_request(engine_standin).headers["authorization"], engine::engine_bearer_header());

  // "kh" on another loopback port: whatever listens there gets no key.
  OpenAiStandin other("127.0.0.1", {"--models", "qwen3-8b.gguf"});
  port = start({{"upstreams", json::array({json::array({"kh", other.url("/v1")})})}});
  reply = request("POST", "/v1/chat/completions", R"({"model":"qwen3-8b.gguf","messages":[1]})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_FALSE(last_model_request(other).headers.contains("authorization"));

  // Without an engine record the engine stand-in refuses: its 401 is passed on.
  state.engine_server.lock()->reset();
  port = start({{"upstreams", json::array({json::array({"kh", engine_standin.url("/v1")})})}});
  reply = request("POST", "/v1/chat/completions", R"({"model":"qwen3-8b.gguf","messages":[1]})");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(usage()["failed"], 1);
}

TEST_F(LocalApiTest, ErrorAnswers) {
  port = start({{"upstreams", json::array({json::array({"ollama", standins().ollama.url("/v1")}),
                                           json::array({"lmstudio", standins().lmstudio.url("/v1")}),
                                           json::array({"kh", "http://127.0.0.1:9/v1"})})}});
  struct Case {
    const char* target;
    std::string body;
    int status;
    const char* code;   // "" for null
    const char* param;  // "" for null
    std::string message_start;
  };
  const Case cases[] = {
      {"/v1/chat/completions", "{not json", 400, "invalid_body", "", "Body is not JSON: parse error at line 1, column 3"},
      {"/v1/chat/completions", R"({"messages":[1]})", 400, "missing_required_parameter", "model",
       "Missing required parameter: 'model'. Call GET /v1/models for the ids this server accepts."},
      {"/v1/chat/completions", R"({"model":"   ","messages":[1]})", 400, "missing_required_parameter", "model",
       "Missing required parameter: 'model'."},
      {"/v1/chat/completions", R"({"model":"x","messages":null})", 400, "missing_required_parameter", "messages",
       "Missing required parameter: 'messages'."},
      {"/v1/chat/completions", R"({"model":"x","messages":[]})", 400, "missing_required_parameter", "messages",
       "'messages' is empty. Send at least one entry."},
      {"/v1/completions", R"({"model":"x"})", 400, "missing_required_parameter", "prompt",
       "Missing required parameter: 'prompt'."},
      {"/v1/embeddings", R"({"model":"x","input":[]})", 400, "missing_required_parameter", "input",
       "'input' is empty."},
      {"/v1/chat/completions", R"({"model":"nope","messages":""})", 404, "model_not_found", "model",
       "Unknown model 'nope'. Call GET /v1/models to see what is loaded locally."},
      {"/v1/chat/completions", R"({"model":" shared-model ","messages":{}})", 400, "model_ambiguous", "model",
       "Model 'shared-model' exists in more than one local backend (ollama/shared-model, lmstudio/shared-model). "
       "Use the qualified id so the choice is yours, not ours."},
      {"/v1/chat/completions", R"({"model":"kh/anything","messages":[1]})", 404, "lane_unavailable", "model",
       "Model 'kh/anything' asks for the Velto Engine lane, but Velto Engine currently reports no models"},
  };
  for (const auto& c : cases) {
    auto reply = request("POST", c.target, c.body);
    auto error = error_of(reply);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(error["type"], "invalid_request_error") << c.body;
    EXPECT_EQ(error["code"], *c.code ? json(c.code) : json()) << c.body;
    EXPECT_EQ(error["param"], *c.param ? json(c.param) : json()) << c.body;
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << error["message"];
  }
  auto counts = usage();
  EXPECT_EQ(counts["requests"], std::size(cases));
  EXPECT_EQ(counts["failed"], std::size(cases));
  EXPECT_EQ(counts["active"], 0);
  EXPECT_EQ(counts["lastModel"], "kh/anything");
}

TEST_F(LocalApiTest, DeepBodiesAndRepeatedMembersAreRefused) {
  port = start();
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The body object is one of the levels.
  auto body = [&](std::size_t levels) {
    return R"({"model":"ollama/llama3.2:latest","messages":[{"role":"user","content":"hi"}],"extra":)" +
           nested(levels - 1) + "}";
  };
  const std::string too_deep = "Body nests arrays and objects deeper than 512 levels.";
  struct Case {
    std::string body;
    int status;
    std::string message;  // "" for a forwarded answer
  };
  const Case cases[] = {
      {body(core::kMaxJsonDepth), 200, ""},
      {body(core::kMaxJsonDepth + 1), 400, too_deep},
      {body(1'000'000), 400, too_deep},
      {R"({"model":"ollama/llama3.2:latest","messages":[1],"model":"lmstudio/shared-model"})", 400,
       "Body names the member 'model' twice."},
      {R"({"model":"ollama/llama3.2:latest","messages":[{"role":"user","role":"system"}]})", 400,
       "Body names the member 'role' twice in 'messages.0'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    auto reply = request("POST", "/v1/chat/completions", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    if (c.message.empty()) {
      EXPECT_EQ(json::parse(reply.body)["model"], "ollama/llama3.2:latest");
      continue;
    }
    auto error = error_of(reply);
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(error["type"], "invalid_request_error");
    EXPECT_EQ(error["code"], "invalid_body");
    EXPECT_EQ(error["message"], c.message);
  }
  EXPECT_EQ(last_model_request(standins().ollama).body["extra"], json::parse(nested(core::kMaxJsonDepth - 1)));

  // A backend's answer nested too deep is not passed on as read.
  json deep_answer = {{"model", "ollama/llama3.2:latest"},
                      {"messages", {1}},
                      {"standin", {{"piece", {R"({"choices":)" + nested(core::kMaxJsonDepth) + "}"}}}}};
  auto reply = request("POST", "/v1/chat/completions", deep_answer.dump());
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(error_of(reply)["message"], "Ollama answered JSON nested deeper than 512 levels.");

  // Streamed, an event too deep to read again passes on as it came.
  const std::string deep_event = R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":)" +
                                 nested(200'000) + "}}]}}]}\n\n";
  json deep_stream = {{"model", "ollama/llama3.2:latest"},
                      {"messages", {1}},
                      {"stream", true},
                      {"standin", {{"piece", {deep_event, "data: [DONE]\n\n"}}}}};
  auto streamed = request("POST", "/v1/chat/completions", deep_stream.dump());
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.body, deep_event + "data: [DONE]\n\n");

  auto fine = request("POST", "/v1/chat/completions", R"({"model":"ollama/llama3.2:latest","messages":[1]})");
  EXPECT_EQ(fine.status, 200) << fine.body;
}

TEST_F(LocalApiTest, UnreachableAndBrokenBackendsAre502) {
  // The lane's catalogue comes from every upstream of the lane, the forward
  // goes to its first one: here an address that refuses connections.
  OpenAiStandin second("127.0.0.1", {"--models", "only-here"});
  port = start({{"upstreams", json::array({json::array({"ollama", "http://127.0.0.1:9/v1/"}),
                                           json::array({"ollama", second.url("/v1")})})}});
  auto reply = request("POST", "/v1/chat/completions", R"({"model":"only-here","messages":[1]})");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(error_of(reply)["type"], "api_error");
  EXPECT_TRUE(error_of(reply)["code"].is_null());
  EXPECT_TRUE(error_of(reply)["message"].get<std::string>().starts_with(
      "Ollama did not answer at http://127.0.0.1:9/v1: "))
      << reply.body;

  port = start();
  json cut = {{"model", "ollama/llama3.2:latest"},
              {"messages", {1}},
              {"standin", {{"piece", {"{\"model\":"}}, {"then", "cut"}}}};
  reply = request("POST", "/v1/chat/completions", cut.dump());
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(error_of(reply)["message"].get<std::string>().starts_with("Ollama broke off mid-answer: "))
      << reply.body;
  auto counts = usage();
  EXPECT_EQ(counts["failed"], 1);
  EXPECT_EQ(counts["active"], 0);
}

TEST_F(LocalApiTest, StreamedChatRewritesEveryEventAndCountsTheLastUsage) {
  port = start();
  auto reply = request("POST", "/v1/chat/completions",
                       R"({"model":"ollama/llama3.2:latest","messages":[1],"stream":true,"stream_options":{"include_usage":true}})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "text/event-stream");
  size_t events = 0;
  size_t at = 0;
  while ((at = reply.body.find("data: {", at)) != std::string::npos) {
    size_t end = reply.body.find('\n', at);
    auto event = json::parse(reply.body.substr(at + 6, end - at - 6));
    EXPECT_EQ(event["model"], "ollama/llama3.2:latest");
    ++events;
    at = end;
  }
  EXPECT_EQ(events, 3u);
  EXPECT_TRUE(reply.body.ends_with("\n\ndata: [DONE]\n\n"));
  auto counts = usage();
  EXPECT_EQ(counts["promptTokens"], 7);
  EXPECT_EQ(counts["withoutCounts"], 0);

  // "true" as text is no stream.
  auto whole = request("POST", "/v1/chat/completions", R"({"model":"ollama/llama3.2:latest","messages":[1],"stream":"true"})");
  EXPECT_EQ(whole.headers["content-type"], "application/json");
  EXPECT_EQ(json::parse(whole.body)["object"], "chat.completion");
}

// A scripted stream: the stand-in sends exactly these pieces.
json scripted(std::vector<std::string> pieces, int status = 200, const char* then = "end") {
  return {{"model", "ollama/llama3.2:latest"},
          {"messages", {1}},
          {"stream", true},
          {"standin", {{"piece", pieces}, {"status", status}, {"then", then}}}};
}

TEST_F(LocalApiTest, StreamKeepsLineEndingsAndRewritesASplitLineOnce) {
  port = start();
  auto reply = request("POST", "/v1/chat/completions",
                       scripted({"event: delta\r\ndata: {\"model\":\"llama3.2:la", "test\",\"n\":1}\r\n\r\n: note\n",
                                 "data: {\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":6}}\n\ndata: [DONE]"})
                           .dump());
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "event: delta\r\ndata: {\"model\":\"ollama/llama3.2:latest\",\"n\":1}\r\n\r\n: note\n"
            "data: {\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":6}}\n\ndata: [DONE]");
  auto counts = usage();
  EXPECT_EQ(counts["promptTokens"], 4);
  EXPECT_EQ(counts["completionTokens"], 6);
  EXPECT_EQ(counts["withoutCounts"], 0);

  // No usage at all: one more answer without counts.
  reply = request("POST", "/v1/chat/completions", scripted({"data: {\"model\":\"x\"}\n\n"}).dump());
  EXPECT_EQ(reply.body, "data: {\"model\":\"ollama/llama3.2:latest\"}\n\n");
  EXPECT_EQ(usage()["withoutCounts"], 1);
}

TEST_F(LocalApiTest, StreamedErrorStatusCountsAsFailedWithoutCounts) {
  port = start();
  auto reply = request("POST", "/v1/chat/completions",
                       scripted({"data: {\"usage\":{\"prompt_tokens\":4}}\n\n"}, 500).dump());
  EXPECT_EQ(reply.status, 500);
  auto counts = usage();
  EXPECT_EQ(counts["failed"], 1);
  EXPECT_EQ(counts["promptTokens"], 0);
  EXPECT_EQ(counts["withoutCounts"], 0);
  EXPECT_EQ(counts["active"], 0);
}

// A streamed answer read with a raw client: the status, the body so far, and
// whether the chunked body ended properly. `enough` ends the read early (the
// client then goes away).
struct StreamRead {
  int status = 0;
  std::string body;
  bool ended = false;
};
StreamRead read_stream(uint16_t port, const std::string& body,
                       const std::function<bool(const std::string&)>& enough = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request{http::verb::post, "/v1/chat/completions", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::authorization, std::string("Bearer ") + kToken);
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  beast::error_code ec;
  http::read_header(stream, buffer, parser, ec);
  StreamRead read;
  if (ec) return read;
  read.status = static_cast<int>(parser.get().result_int());
  while (!parser.is_done()) {
    http::read_some(stream, buffer, parser, ec);
    if (ec) break;
    if (enough && enough(parser.get().body())) break;
  }
  read.body = parser.get().body();
  read.ended = !ec && parser.is_done();
  return read;
}

// Waits (bounded) until the server's counters show no request in flight.
json settled_usage(const std::function<json()>& usage) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  json counts = usage();
  while (counts["active"] != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    counts = usage();
  }
  return counts;
}

TEST_F(LocalApiTest, StreamIsPassedOnAsItArrives) {
  port = start();
  // The stand-in sends one event, then the next well after it: the client
  // must get the first event on its own, before the backend's answer is done
  // (an answer collected whole would arrive in one piece).
  json body = scripted({"data: {\"model\":\"llama3.2:latest\"}\n\n", "data: [DONE]\n\n"});
  body["standin"]["gap_ms"] = 1500;
  auto read = read_stream(port, body.dump(), [](const std::string& got) { return !got.empty(); });
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "data: {\"model\":\"ollama/llama3.2:latest\"}\n\n");
  EXPECT_FALSE(read.ended);
  // The relay finishes (or notices the client gone) before the test ends.
  EXPECT_EQ(settled_usage([this] { return usage(); })["active"], 0);
}

TEST_F(LocalApiTest, ClientGoneMidStreamAddsNoCounts) {
  port = start();
  std::vector<std::string> pieces(40, "data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1}}\n\n");
  json body = scripted(pieces);
  body["standin"]["gap_ms"] = 50;
  auto read = read_stream(port, body.dump(), [](const std::string& got) { return !got.empty(); });
  EXPECT_EQ(read.status, 200);
  EXPECT_FALSE(read.ended);
  auto counts = settled_usage([this] { return usage(); });
  EXPECT_EQ(counts["active"], 0) << "the dropped stream releases its hold";
  EXPECT_EQ(counts["failed"], 0);
  EXPECT_EQ(counts["promptTokens"], 0);
  EXPECT_EQ(counts["withoutCounts"], 0);
}

TEST_F(LocalApiTest, CutStreamCountsAsFailedAndBreaksTheClientsTransferOff) {
  port = start();
  auto read = read_stream(port, scripted({"data: {\"model\":\"a\"}\n\n", "data: {\"mod"}, 200, "cut").dump());
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "data: {\"model\":\"ollama/llama3.2:latest\"}\n\n") << "the unfinished line is held back";
  EXPECT_FALSE(read.ended);
  auto counts = settled_usage([this] { return usage(); });
  EXPECT_EQ(counts["failed"], 1);
  EXPECT_EQ(counts["withoutCounts"], 0);
  EXPECT_EQ(counts["active"], 0);
}

TEST_F(LocalApiTest, ConcurrentMixedRequestsLeaveConsistentCounters) {
  port = start();
  const std::string good = R"({"model":"ollama/llama3.2:latest","messages":[1]})";
  const std::string bad = R"({"model":"ollama/llama3.2:latest","messages":[]})";
  const std::string streamed = R"({"model":"lmstudio/org/mistral-7b","prompt":"x","stream":true})";
  std::vector<std::future<int>> replies;
  for (int i = 0; i < 200; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] {
      if (i % 4 == 1) return request("POST", "/v1/chat/completions", bad).status;
      if (i % 4 == 2) return request("POST", "/v1/completions", streamed).status;
      return request("POST", "/v1/chat/completions", good).status;
    }));
  }
  int failed = 0;
  for (auto& reply : replies) failed += reply.get() == 400 ? 1 : 0;
  EXPECT_EQ(failed, 50);
  auto counts = usage();
  EXPECT_EQ(counts["requests"], 200);
  EXPECT_EQ(counts["failed"], 50);
  EXPECT_EQ(counts["active"], 0);
  EXPECT_EQ(counts["withoutCounts"], 50) << "the streamed completions asked for no usage";
  EXPECT_EQ(counts["promptTokens"], 100 * 7);
}

}  // namespace
}  // namespace velto::backends::local_api::test
