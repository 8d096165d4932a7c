// Model resolution, SSE line rewriting and the pipeline's header rules, as
// tables over the pure functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backends/local_api/compact_event.h"
#include "backends/local_api/lanes.h"
#include "backends/local_api/pipeline.h"
#include "backends/local_api/stream_rewrite.h"
#include "core/same_secret.h"

namespace velto::backends::local_api {
namespace {

const Catalogue kCatalogue = {{Lane::kEngine, "qwen3-8b.gguf"},
                              {Lane::kOllama, "llama3.2:latest"},
                              {Lane::kLmStudio, "llama3.2:latest"},
                              {Lane::kLmStudio, "org/mistral-7b"}};

std::string describe(const Resolution& resolution) {
  if (const auto* r = std::get_if<Resolved>(&resolution)) {
    return "resolved " + std::string(lane_prefix(r->lane)) + " " + r->backend_id;
  }
  if (const auto* a = std::get_if<ModelAmbiguous>(&resolution)) {
    std::string out = "ambiguous";
    for (const auto& c : a->candidates) out += " " + c;
    return out;
  }
  if (const auto* u = std::get_if<LaneUnavailable>(&resolution)) {
    return "unavailable " + std::string(lane_display_name(u->lane));
  }
  return "not found";
}

TEST(ResolveModelTest, CatalogueCases) {
  const Catalogue without_ollama = {{Lane::kEngine, "qwen3-8b.gguf"}, {Lane::kLmStudio, "x"}};
  struct Case {
    const char* model;
    const Catalogue* catalogue;
    const char* expected;
  };
  const Case cases[] = {
      {"ollama/llama3.2:latest", &kCatalogue, "resolved ollama llama3.2:latest"},
      {"llama3.2:latest", &kCatalogue, "ambiguous ollama/llama3.2:latest lmstudio/llama3.2:latest"},
      {"qwen3-8b.gguf", &kCatalogue, "resolved kh qwen3-8b.gguf"},
      {"kh/qwen3-8b.gguf", &kCatalogue, "resolved kh qwen3-8b.gguf"},
      {"lmstudio/org/mistral-7b", &kCatalogue, "resolved lmstudio org/mistral-7b"},
      {"org/mistral-7b", &kCatalogue, "resolved lmstudio org/mistral-7b"},
      {"lmstudio/other", &kCatalogue, "not found"},
      {"Ollama/llama3.2:latest", &kCatalogue, "not found"},
      {"ollama/anything", &without_ollama, "unavailable Ollama"},
      {"anything", &without_ollama, "not found"},
      {"kh/qwen3-8b.gguf", &without_ollama, "resolved kh qwen3-8b.gguf"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(resolve_model(c.model, *c.catalogue)), c.expected) << c.model;
}

TEST(ResolveModelTest, DuplicatesWithinOneLaneAreAmbiguousToo) {
  const Catalogue twice = {{Lane::kOllama, "m"}, {Lane::kOllama, "m"}};
  EXPECT_EQ(describe(resolve_model("m", twice)), "ambiguous ollama/m ollama/m");
  // The qualified form takes the first entry of its lane.
  EXPECT_EQ(describe(resolve_model("ollama/m", twice)), "resolved ollama m");
}

TEST(RewriteStreamLineTest, Lines) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const std::string done_crlf = "data: [DONE]\r\n";
  const Case cases[] = {
      {"data: {\"id\":1,\"model\":\"m\",\"x\":[1,2]}\n", "data: {\"id\":1,\"model\":\"ollama/m\",\"x\":[1,2]}\n"},
      {"data:{\"model\":\"m\"}\r\n", "data: {\"model\":\"ollama/m\"}\r\n"},
      {"data: {\"model\":\"m\"}", "data: {\"model\":\"ollama/m\"}"},
      {"data: {\"model\": 5}\n", "data: {\"model\": 5}\n"},
      {"data: {\"no_model\": true}\n", "data: {\"no_model\": true}\n"},
      {done_crlf, done_crlf},
      {"data: not json\n", "data: not json\n"},
      {"data: {\"model\":\"\xff\"}\n", "data: {\"model\":\"\xff\"}\n"},
      {"event: message\n", "event: message\n"},
      {"\r\n", "\r\n"},
      {"\n", "\n"},
      {": keep-alive\n", ": keep-alive\n"},
      {"data:\n", "data:\n"},
  };
  for (const auto& c : cases) {
    StreamRewriteState state{"ollama/m", std::nullopt};
    EXPECT_EQ(rewrite_stream_line(c.line, state), c.expected) << c.line;
  }
}

TEST(RewriteStreamLineTest, LaterUsageReplacesEarlierCounts) {
  StreamRewriteState state{"kh/m", std::nullopt};
  rewrite_stream_line("data: {\"usage\":{\"prompt_tokens\":3}}\n", state);
  ASSERT_TRUE(state.last_counts);
  EXPECT_EQ(state.last_counts->prompt, 3u);
  EXPECT_EQ(state.last_counts->completion, 0u);
  rewrite_stream_line("data: {\"usage\":{\"prompt_tokens\":-1,\"completion_tokens\":\"2\"}}\n", state);
  EXPECT_EQ(state.last_counts->prompt, 3u) << "unusable counts are no counts";
  rewrite_stream_line("data: {\"model\":\"m\",\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":9}}\n", state);
  EXPECT_EQ(state.last_counts->prompt, 5u);
  EXPECT_EQ(state.last_counts->completion, 9u);
}

// Payloads already written compactly get their model replaced in place; the
// bytes must be exactly those of a full parse and compact write, and anything
// the writer would write differently must take the full parse.
TEST(RewriteStreamLineTest, InPlaceRewriteMatchesTheFullParse) {
  struct Case {
    std::string payload;
    bool in_place;
  };
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const Case cases[] = {
      {R"({"id":"c","model":"m","choices":[{"index":0,"delta":{"content":"h\u00e9"},"finish_reason":null}]})", false},
      {"{\"id\":\"c\",\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"h\xc3\xa9 \\\" \\\\ \\n \\u001f\"}}]}", true},
      {R"({"model":"m","n":[-5,0,18446744073709551615,-9223372036854775808,true,false,null,{},[],""]})", true},
      {R"({"model":"m","usage":{"prompt_tokens":12,"completion_tokens":50,"total_tokens":62}})", true},
      {R"({"usage":{"prompt_tokens":7},"object":"chunk"})", true},
      {R"({"model":"m","usage":{"prompt_tokens":-1,"completion_tokens":"2"}})", true},
      {R"({"model":5,"x":1})", true},
      {R"({"x":{"model":"nested"}})", true},
      {R"({"model":"m","t":0.5})", false},
      {R"({"model":"m","t":1e5})", false},
      {R"({"model":"m","t":-0})", false},
      {R"({"model":"m","t":18446744073709551616})", false},
      {R"({"model":"m","t":-9223372036854775809})", false},
      {R"({"model": "m"})", false},
      {R"({"model":"m"} )", false},
      {R"({"model":"a\/b"})", false},
      {R"({"model":"m","s":"\u0008"})", false},
      {R"({"model":"m","s":"\u001F"})", false},
      {R"({"model":"m","model":"n"})", false},
      {R"({"model":"m","x":{"a":1,"a":2}})", false},
      {R"({"model":"m","usage":{"prompt_tokens":1,"prompt_tokens":2}})", false},
      {R"(["model","m"])", false},
      {R"({"model":"m")", false},
      {R"({"model":"m"}x)", false},
      {"{\"model\":\"m\",\"d\":" + deep + "}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_compact_event(c.payload).has_value(), c.in_place) << c.payload;
    for (std::string ending : {"\n", "\r\n", ""}) {
      std::string line = "data:" + std::string(ending.empty() ? "" : " ") + c.payload + ending;
      StreamRewriteState fast{"kh/m\xc3\xa9\"", std::nullopt};
      StreamRewriteState reference{"kh/m\xc3\xa9\"", std::nullopt};
      EXPECT_EQ(rewrite_stream_line(line, fast), rewrite_stream_line_reparsed(line, reference)) << line;
      ASSERT_EQ(fast.last_counts.has_value(), reference.last_counts.has_value()) << line;
      if (fast.last_counts) {
        EXPECT_EQ(fast.last_counts->prompt, reference.last_counts->prompt) << line;
        EXPECT_EQ(fast.last_counts->completion, reference.last_counts->completion) << line;
      }
    }
  }
}

TEST(SseLineSplitterTest, EveryCutGivesTheSameOutputAsTheWholeBody) {
  const std::string body =
      "event: x\r\ndata: {\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"h\xc3\xa9\"}}]}\r\n\r\n"
      "data: {\"model\":\"m\"}\n\ndata: [DONE]\n\ndata: {\"model\":\"tail\"}";
  StreamRewriteState whole_state{"lmstudio/m", std::nullopt};
  SseLineSplitter whole;
  // Two statements: the order of the two calls matters.
  std::string expected = whole.feed(body, whole_state);
  expected += whole.finish(whole_state);
  EXPECT_NE(expected.find("\"model\":\"lmstudio/m\",\"choices\""), std::string::npos);
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    StreamRewriteState state{"lmstudio/m", std::nullopt};
    SseLineSplitter splitter;
    std::string out = splitter.feed(body.substr(0, cut), state);
    out += splitter.feed(body.substr(cut), state);
    out += splitter.finish(state);
    ASSERT_EQ(out, expected) << "cut at " << cut;
  }
}

net::Request request_with(std::initializer_list<std::pair<std::string, std::string>> headers) {
  net::Request request{net::http::verb::get, "/", 11};
  for (const auto& [name, value] : headers) request.insert(name, value);
  return request;
}

TEST(PipelineRulesTest, PresentedTokens) {
  const std::string token = "tok123";
  struct Case {
    std::initializer_list<std::pair<std::string, std::string>> headers;
    bool accepted;
  };
  const Case cases[] = {
      {{{"Authorization", "Bearer    tok123   "}}, true},
      {{{"authorization", "bearer tok123"}}, true},
      {{{"x-api-key", "tok123"}}, true},
      {{{"Authorization", "Basic dXNlcjpwYXNz"}, {"x-api-key", "tok123"}}, true},
      {{{"Authorization", "BEARER tok123"}}, false},
      {{{"x-api-key", "tok1234"}}, false},
      {{{"x-api-key", "tok12"}}, false},
      {{{"Authorization", "Bearer "}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    auto map = header_map(request_with(c.headers));
    EXPECT_EQ(core::same_secret(presented_token(map), token), c.accepted) << c.headers.begin()->second;
  }
}

TEST(PipelineRulesTest, Origins) {
  const std::vector<std::string> allowed = {"HTTP://LOCALHOST:3000", "*"};
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {{"http://localhost:3000", true}, {" http://localhost:3000 ", true},
                        {"http://localhost:3000/", false}, {"null", false},
                        {"*", false}, {"http://evil.example", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.origin, allowed), c.allowed) << c.origin;
  EXPECT_FALSE(origin_allowed("http://localhost:3000", {}));
}

TEST(PipelineRulesTest, RequestIds) {
  struct Case {
    std::string sent;
    std::string kept;  // "" when a generated one is expected
  };
  const Case cases[] = {{"abc", "abc"},     {"  abc  ", "abc"},          {std::string(200, 'a'), std::string(200, 'a')},
                        {std::string(201, 'a'), ""}, {"a b", ""},                 {"caf\xc3\xa9", ""}};
  for (const auto& c : cases) {
    auto id = request_id_for(header_map(request_with({{"x-request-id", c.sent}})));
    if (!c.kept.empty()) {
      EXPECT_EQ(id, c.kept);
    } else {
      EXPECT_TRUE(id.starts_with("req_")) << c.sent << " gave " << id;
    }
  }
}

TEST(PipelineRulesTest, HeaderMapDropsInvisibleValuesAndKeepsTheLastOfARepeat) {
  auto map = header_map(request_with({{"X-A", "one"}, {"x-a", "two"}, {"X-Bin", "caf\xc3\xa9"}, {"X-Tab", "a\tb"}}));
  EXPECT_EQ(map.at("x-a"), "two");
  EXPECT_FALSE(map.contains("x-bin"));
  EXPECT_EQ(map.at("x-tab"), "a\tb");
}

}  // namespace
}  // namespace velto::backends::local_api
