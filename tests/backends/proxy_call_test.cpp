#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "backends/proxy_commands.h"
#include "support/await_blocking.h"
#include "backends/proxy_fixture.h"
#include "engine/engine_key.h"

namespace velto::backends {
namespace {

using nlohmann::json;
using test::ProxyFixture;

std::map<std::string, std::string> lower_headers(const json& echo) {
  std::map<std::string, std::string> out;
  for (const auto& pair : echo["headers"]) {
    std::string name = pair[0];
    for (char& c : name) c = static_cast<char>(std::tolower(c));
    out[name] = pair[1];
  }
  return out;
}

class ProxyCall : public ProxyFixture {
 protected:
  json echo(ProxyCallArgs args) {
    auto answer = velto::test::await_blocking(proxy_localhost(state, args));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? json::parse(*answer) : json();
  }
};

TEST_F(ProxyCall, MethodsAreMappedExactly) {
  struct Row {
    std::optional<std::string> given;
    std::string sent;
  };
  Row rows[] = {{std::nullopt, "GET"}, {"POST", "POST"}, {"PUT", "PUT"}, {"DELETE", "DELETE"},
                {"post", "GET"},       {"PATCH", "GET"}, {"HEAD", "GET"}, {"OPTIONS", "GET"}};
  for (const auto& row : rows) {
    json seen = echo({server().url("/echo"), row.given, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(seen["method"], row.sent) << row.given.value_or("(none)");
  }
}

TEST_F(ProxyCall, HeaderRulesAndTheDefaultContentType) {
  HeaderMap headers = {{"Host", "evil"}, {"CONNECTION", "close"}, {"content-length", "99"},
                       {"Transfer-Encoding", "chunked"}, {"X-Keep", "yes"}, {"Authorization", "Bearer user"}};
  json seen = echo({server().url("/echo"), "POST", "{}", headers, std::nullopt, std::nullopt});
  auto sent = lower_headers(seen);
  EXPECT_EQ(sent["host"], "127.0.0.1:" + std::to_string(server().port()));
  EXPECT_EQ(sent["content-type"], "application/json");
  EXPECT_EQ(sent["content-length"], "2");
  EXPECT_EQ(sent["x-keep"], "yes");
  EXPECT_EQ(sent["authorization"], "Bearer user");  // not the engine's port
  EXPECT_EQ(sent["user-agent"], "DuvodAV/2.0");
  EXPECT_FALSE(sent.contains("connection") && sent["connection"] == "close");
  EXPECT_FALSE(sent.contains("transfer-encoding"));
  EXPECT_EQ(seen["body"], "{}");

  json typed = echo({server().url("/echo"), "POST", "hi", HeaderMap{{"content-type", "text/plain"}},
                     std::nullopt, std::nullopt});
  int content_types = 0;
  for (const auto& pair : typed["headers"]) content_types += pair[0] == "content-type" || pair[0] == "Content-Type";
  EXPECT_EQ(content_types, 1);
  EXPECT_EQ(lower_headers(typed)["content-type"], "text/plain");
}

TEST_F(ProxyCall, UnsafeHeadersFailBeforeAnythingIsSent) {
  for (const HeaderMap& headers : {HeaderMap{{"X-A", "1\r\nX-Injected: 1"}}, HeaderMap{{"bad name", "1"}}}) {
    auto answer = velto::test::await_blocking(proxy_localhost(state, {server().url("/echo?unsafe"), "GET", std::nullopt, headers,
                                          std::nullopt, std::nullopt}));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("proxy_localhost: ")) << answer.error().message;
  }
  for (const auto& entry : server().log()) EXPECT_NE(entry["path"], "/echo?unsafe");
}

TEST_F(ProxyCall, EngineKeyGoesToTheEnginePortOverHttpOnly) {
  state.engine_server.set(engine::EngineServer{process::ChildHandle(), server().port(), "/m/qwen-7b.gguf", {}});
  HeaderMap caller = {{"authorization", "Bearer mine"}, {"X-Api-Key", "k"}, {"X-Other", "o"}};
  auto sent = lower_headers(echo({server().url("/echo"), "GET", std::nullopt, caller, std::nullopt, std::nullopt}));
  EXPECT_EQ(sent["authorization"], engine::engine_bearer_header());
  EXPECT_FALSE(sent.contains("x-api-key"));
  EXPECT_EQ(sent["x-other"], "o");
  // The same request to a host that is not a loopback form keeps the caller's headers.
  auto other = backend_auth_headers("http://192.168.1.20:" + std::to_string(server().port()) + "/",
                                    {server().port()}, caller);
  EXPECT_EQ(other, caller);
  auto https = backend_auth_headers("https://127.0.0.1:" + std::to_string(server().port()) + "/",
                                    {server().port()}, caller);
  EXPECT_EQ(https, caller);
}

TEST_F(ProxyCall, EngineModelGuard) {
  uint16_t port = server().port();
  state.engine_server.set(engine::EngineServer{process::ChildHandle(), port, "/models/qwen-7b.gguf", {}});
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Row {
    std::string url;
    std::optional<std::string> body;
    bool refused;
  };
  Row rows[] = {
      {base + "/v1/chat/completions", R"({"model":"local::llama-3-8b"})", true},
      {base + "/v1/chat/completions/", R"({"model":" llama-3-8b "})", true},
      {base + "/v1/chat/completions", R"({"model":"qwen-7b"})", false},
      {base + "/v1/chat/completions", R"({"model":"qwen-7b.GGUF"})", false},
      {base + "/v1/chat/completions", R"({"model":"C:\\m\\qwen-7b.gguf"})", false},
      {base + "/v1/chat/completions", R"({"messages":[]})", false},
      {base + "/v1/chat/completions", R"({"model":""})", false},
      {base + "/v1/chat/completions", R"({"model":7})", false},
      {base + "/v1/chat/completions", "not json", false},
      {base + "/v1/embeddings", R"({"model":"llama-3-8b"})", false},
      {"http://127.0.0.1:" + std::to_string(port + 1) + "/v1/completions", R"({"model":"llama-3-8b"})", false},
      {"http://192.168.1.20:" + std::to_string(port) + "/v1/completions", R"({"model":"llama-3-8b"})", false},
      {"http://127.9.9.9:" + std::to_string(port) + "/infill", R"({"model":"llama-3-8b"})", true},
  };
  for (const auto& row : rows) {
    auto url = net::parse_url(row.url);
    ASSERT_TRUE(url);
    auto refusal = engine_model_guard(state, *url, row.body);
    EXPECT_EQ(refusal.has_value(), row.refused) << row.url << " " << row.body.value_or("");
  }
  auto refusal = engine_model_guard(state, *net::parse_url(base + "/v1/chat/completions"),
                                    R"({"model":"local::llama-3-8b"})");
  EXPECT_EQ(*refusal,
            "The Velto Engine has \"qwen-7b\" loaded, but this request asked for \"llama-3-8b\". The engine "
            "answers with the model it was started with, whatever the model field says, so this request was "
            "refused instead of being answered by the wrong model. Load \"llama-3-8b\" first (Models, or the "
            "chat model picker) and send again.");
  EXPECT_EQ(model_file_id("/m/model-00002-of-00003.gguf"), "model");
  state.engine_server.set(engine::EngineServer{process::ChildHandle(), port, "/m/model-00001-of-00003.gguf", {}});
  EXPECT_FALSE(engine_model_guard(state, *net::parse_url(base + "/v1/completions"),
                                  R"({"model":"model-00003-of-00003.gguf"})"));
}

TEST_F(ProxyCall, StatusFailuresCarryTheBody) {
  auto not_found = velto::test::await_blocking(proxy_localhost(state, {server().url("/status/404?body=not%20found"), {}, {}, {}, {}, {}}));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message, "HTTP 404: not found");
  auto empty = velto::test::await_blocking(proxy_localhost(state, {server().url("/status/500"), {}, {}, {}, {}, {}}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "HTTP 500: ");
}

TEST_F(ProxyCall, AtMostTwoRedirectsAndNeverToAHostOffTheList) {
  auto two = velto::test::await_blocking(proxy_localhost(state, {server().url("/redirect/2"), {}, {}, {}, {}, {}}));
  EXPECT_TRUE(two) << two.error().message;
  auto three = velto::test::await_blocking(proxy_localhost(state, {server().url("/redirect/3"), {}, {}, {}, {}, {}}));
  ASSERT_FALSE(three);
  EXPECT_TRUE(three.error().message.starts_with("proxy_localhost: ")) << three.error().message;
  EXPECT_TRUE(three.error().message.ends_with("too many redirects")) << three.error().message;

  velto::test::OpenAiStandin outside("127.0.0.2");
  auto away = velto::test::await_blocking(proxy_localhost(state, {server().url("/redirect/1?to=" + outside.url("/echo")), {}, {}, {}, {}, {}}));
  ASSERT_FALSE(away);
  EXPECT_TRUE(away.error().message.ends_with("redirect to a host outside the proxy allow-list")) << away.error().message;
  EXPECT_TRUE(outside.log().empty());
}

TEST_F(ProxyCall, ByteAnswersAndCharsets) {
  auto bytes = velto::test::await_blocking(proxy_localhost_stream(state, {server().url("/bytes?size=5"), {}, {}, {}, {}, {}}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "aaaaa");
  auto latin = velto::test::await_blocking(proxy_localhost(state, {server().url("/status/200?body=caf%E9&type=text/plain;charset=ISO-8859-1"),
                                       {}, {}, {}, {}, {}}));
  ASSERT_TRUE(latin) << latin.error().message;
  EXPECT_EQ(*latin, "caf\xC3\xA9");
  auto broken = velto::test::await_blocking(proxy_localhost(state, {server().url("/status/200?body=a%FFb"), {}, {}, {}, {}, {}}));
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, "a\xEF\xBF\xBD" "b");
}

TEST_F(ProxyCall, TimeLimits) {
  auto start = std::chrono::steady_clock::now();
  auto slow = velto::test::await_blocking(proxy_localhost(state, {server().url("/never"), {}, {}, {}, 1000, {}}));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message.starts_with("proxy_localhost: ")) << slow.error().message;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  auto zero = velto::test::await_blocking(proxy_localhost(state, {server().url("/echo?zero"), {}, {}, {}, 0, {}}));
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().message.starts_with("proxy_localhost: ")) << zero.error().message;
}

TEST_F(ProxyCall, CancelBeforeRegisterAndWhileTheBodyIsRead) {
  cancel_proxy_call(state, "c_1");
  auto early = velto::test::await_blocking(proxy_localhost(state, {server().url("/echo"), {}, {}, {}, {}, "c_1"}));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "proxy_localhost: cancelled");

  // The same text as a stream id does not touch calls.
  cancel_proxy_stream(state, "c_2");
  auto unaffected = velto::test::await_blocking(proxy_localhost(state, {server().url("/echo"), {}, {}, {}, {}, "c_2"}));
  EXPECT_TRUE(unaffected) << unaffected.error().message;

  std::thread canceller([&] {
    server().wait_for_event("request", "/stream?piece=partial&then=stall&n=call", std::chrono::seconds(10));
    cancel_proxy_call(state, "c_3");
  });
  auto mid = velto::test::await_blocking(proxy_localhost(state, {server().url("/stream?piece=partial&then=stall&n=call"), {}, {}, {}, {}, "c_3"}));
  canceller.join();
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error().message, "proxy_localhost: cancelled");
  EXPECT_TRUE(server().wait_for_event("closed", "/stream?piece=partial&then=stall&n=call", std::chrono::seconds(10)));
  EXPECT_EQ(state.call_cancels->size(), 0u);
}

}  // namespace
}  // namespace velto::backends
