// Our Jinja subset against Debian's python3-jinja2 on the chat templates of
// the supported families (kept as fixtures in templates/).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/template/chat_output.h"
#include "engine/template/chat_template.h"
#include "engine/template/jinja.h"
#include "engine_server/model_fixture.h"

namespace velto::engine_server {
namespace {

using jinja::Json;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/tests/engine_server/templates/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The oracle's answer: the text, or the error message prefixed with "error: ".
std::string oracle(const std::string& source, const Json& variables) {
  auto folder = test::model_folder();
  auto input = folder / "template-request.json";
  std::ofstream(input) << Json{{"template", source}, {"variables", variables}}.dump();
  int status = -1;
  std::string out = test::run_command(
      {"/bin/sh", "-c",
       "/usr/bin/python3 " + std::string(VELTO_SOURCE_DIR) + "/tests/engine_server/render_template.py < " +
           input.string()},
      &status);
  EXPECT_EQ(status, 0) << out;
  Json answer = Json::parse(out, nullptr, false);
  if (answer.is_discarded()) return "oracle failed: " + out;
  return answer.contains("text") ? answer["text"].get<std::string>() : "error: " + answer["error"].get<std::string>();
}

std::string chat_template_ours(const std::string& source, const Json& variables) {
  auto parsed = jinja::Template::parse(source);
  if (!parsed) return "parse failed: " + parsed.error().message;
  auto text = (*parsed)->render(variables);
  return text ? *text : "error: " + text.error().message;
}

Json chat_template_tools() {
  return Json::parse(R"([{"type": "function", "function": {"name": "get_weather",
      "description": "Current weather in a city — with a non-ASCII dash",
      "parameters": {"type": "object", "properties": {"city": {"type": "string"}, "unit": {"type": "string",
      "enum": ["c", "f"]}}, "required": ["city"]}}}])");
}

struct Conversation {
  const char* name;
  Json variables;
};

std::vector<Conversation> conversations() {
  Json base = {{"bos_token", "<s>"}, {"eos_token", "</s>"}};
  auto with = [&](Json extra) {
    Json v = base;
    for (auto& [k, value] : extra.items()) v[k] = value;
    return v;
  };
  return {
      {"system and user", with({{"add_generation_prompt", true},
                                {"messages", Json::parse(R"([{"role": "system", "content": "You are terse. "},
                                                          {"role": "user", "content": "Hi there"}])")}})},
      {"several turns", with({{"add_generation_prompt", false},
                              {"messages", Json::parse(R"([{"role": "user", "content": "Hello"},
                                  {"role": "assistant", "content": "Hi! How can I help?"},
                                  {"role": "user", "content": "What is 2+2? Think first."}])")}})},
      {"tool calls", with({{"add_generation_prompt", true},
                           {"tools", chat_template_tools()},
                           {"messages", Json::parse(R"([{"role": "system", "content": "Use tools."},
                               {"role": "user", "content": "Weather in Paris?"},
                               {"role": "assistant", "content": "", "tool_calls": [{"id": "call_1", "type": "function",
                                 "function": {"name": "get_weather", "arguments": {"city": "Paris", "unit": "c"}}}]},
                               {"role": "tool", "tool_call_id": "call_1", "content": "{\"temp\": 21}"},
                               {"role": "user", "content": "And in Oslo?"}])")}})},
      {"thinking off", with({{"add_generation_prompt", true},
                             {"enable_thinking", false},
                             {"messages", Json::parse(R"([{"role": "user", "content": "Hi"},
                                 {"role": "assistant", "content": "<think>\nplanning\n</think>\n\nHello!"},
                                 {"role": "user", "content": "Again"}])")}})},
      {"roles that do not alternate", with({{"add_generation_prompt", true},
                                            {"messages", Json::parse(R"([{"role": "user", "content": "a"},
                                                {"role": "user", "content": "b"}])")}})},
  };
}

TEST(ChatTemplates, RenderExactlyAsJinjaDoes) {
  for (const char* name : {"qwen2.5.jinja", "qwen3.jinja", "llama3.1.jinja", "gemma.jinja", "gemma3.jinja",
                           "phi3.jinja", "mistral.jinja", "features.jinja"}) {
    std::string source = fixture(name);
    ASSERT_FALSE(source.empty()) << name;
    for (const auto& c : conversations()) {
      if (std::string(name) == "features.jinja" && std::string(c.name) == "tool calls") continue;
      EXPECT_EQ(chat_template_ours(source, c.variables), oracle(source, c.variables)) << name << ", " << c.name;
    }
  }
  // The feature sampler with tools too (its macro walks the tool definitions).
  auto variables = conversations()[0].variables;
  variables["tools"] = chat_template_tools();
  EXPECT_EQ(chat_template_ours(fixture("features.jinja"), variables), oracle(fixture("features.jinja"), variables));
}

TEST(ChatTemplates, SyntaxErrorsAreReportedNotCrashed) {
  for (const char* broken : {"{% if x %}never closed", "{{ 1 + }}", "{% for %}{% endfor %}", "{{ 'open }}",
                             "{% endif %}", "{{ x | }}", "{% set %}", "{{ a[1:2:3:4] }}"}) {
    auto parsed = jinja::Template::parse(broken);
    if (parsed) {
      EXPECT_FALSE((*parsed)->render(Json::object())) << broken;
    } else {
      EXPECT_NE(parsed.error().message.find("does not parse"), std::string::npos) << broken;
    }
  }
}

// Templates come from model files: hostile ones end with an error, never a
// hang, an exhausted memory or a blown stack.
TEST(ChatTemplates, HostileTemplatesStopWithAnError) {
  const std::string deep = std::string(300, '(') + "1" + std::string(300, ')');
  std::string nested_ifs, long_sum;
  for (int i = 0; i < 300; ++i) nested_ifs = "{% if 1 %}" + nested_ifs + "{% endif %}";
  for (int i = 0; i < 5000; ++i) long_sum += " + 1";
  struct Case {
    std::string source;
    const char* message;
  } cases[] = {
      {"{{ " + deep + " }}", "nests too deeply"},
      {nested_ifs, "nests too deeply"},
      {"{{ 1" + long_sum + " }}", "too long"},
      {"{% macro f(n) %}{{ f(n) }}{% endmacro %}{{ f(1) }}", "too deeply"},
      {"{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}", "steps"},
      {"{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}", "text longer"},
      {"{{ 'x' * 100000000000 }}", "text longer"},
      {"{% for i in range(100000) %}{{ 'abcdefghij' * 1000 }}{% endfor %}", "text longer"},
      // Values that wrap themselves a level deeper on every turn.
      {"{% set ns = namespace(x=[]) %}{% for i in range(100000) %}{% set ns.x = [ns.x] %}{% endfor %}",
       "value nested deeper than 1024 levels"},
      {"{% set ns = namespace(x=0) %}{% for i in range(100000) %}{% set ns.x = {'a': ns.x} %}{% endfor %}",
       "value nested deeper than 1024 levels"},
      {"{% set ns = namespace() %}{% for i in range(100000) %}{% set ns.x = ns %}{% endfor %}",
       "value nested deeper than 1024 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 80));
    auto parsed = jinja::Template::parse(c.source);
    std::string message;
    if (!parsed) {
      message = parsed.error().message;
    } else {
      auto text = (*parsed)->render(Json::object(), {.max_steps = 200000, .max_text = 1 << 20});
      ASSERT_FALSE(text);
      message = text.error().message;
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(ChatTemplates, WritesValuesUpToTheBoundAndStopsPastIt) {
  auto nested = [](size_t levels) {
    Json value = 1;
    for (size_t i = 0; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
  };
  struct Case {
    size_t levels;
    bool written;
  };
  const Case cases[] = {{1024, true}, {1025, false}};
  for (const auto& c : cases) {
    for (const char* source : {"{{ tools | tojson }}", "{{ tools | tojson(indent=1) }}", "{{ tools }}"}) {
      SCOPED_TRACE(std::to_string(c.levels) + " " + source);
      auto parsed = jinja::Template::parse(source);
      ASSERT_TRUE(parsed);
      auto text = (*parsed)->render(Json{{"tools", nested(c.levels)}});
      ASSERT_EQ(text.has_value(), c.written) << (text ? "" : text.error().message);
      if (!c.written) {
        EXPECT_EQ(text.error().message, "the template writes a value nested deeper than 1024 levels");
      }
    }
  }
}

TEST(ChatTemplates, ModelsWithoutATemplateGetChatML) {
  Json messages = Json::parse(R"([{"role": "system", "content": "S"}, {"role": "user", "content": "U"}])");
  EXPECT_EQ(render_chatml(messages, true), "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");
}

TEST(ChatOutput, SplitsReasoningAndFindsToolCallsAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    bool starts_in_reasoning, tools;
    std::string content, reasoning;
    size_t calls;
  } cases[] = {
      {{"<thi", "nk>plan", " more</th", "ink>\n\nAnswer"}, false, false, "Answer", "plan more", 0},
      {{"plan</think>Answer"}, true, false, "Answer", "plan", 0},
      {{"No tags ", "<b>here</b>"}, false, false, "No tags <b>here</b>", "", 0},
      {{"Sure.", "\n<tool_", "call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>"},
       false, true, "Sure.\n", "", 1},
      {{"{\"name\": \"get_weather\", ", "\"parameters\": {\"city\": \"Oslo\"}}"}, false, true, "", "", 1},
      {{"[TOOL_CALLS]", "[{\"name\": \"a\", \"arguments\": {}}, {\"name\": \"b\", \"arguments\": {}}]"}, false, true, "", "", 2},
      {{"<tool_call>not json</tool_call>"}, false, true, "<tool_call>not json</tool_call>", "", 0},
  };
  for (const auto& c : cases) {
    ChatOutputParser parser(c.starts_in_reasoning, c.tools);
    std::string content, reasoning;
    for (const auto& piece : c.pieces) {
      ChatDelta d = parser.feed(piece);
      content += d.content;
      reasoning += d.reasoning;
    }
    ChatDelta last = parser.finish();
    content += last.content;
    reasoning += last.reasoning;
    EXPECT_EQ(content, c.content) << c.pieces[0];
    EXPECT_EQ(reasoning, c.reasoning) << c.pieces[0];
    EXPECT_EQ(parser.tool_calls().size(), c.calls) << c.pieces[0];
  }
  ChatOutputParser parser(false, true);
  parser.feed("<tool_call>{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}</tool_call>");
  parser.finish();
  ASSERT_EQ(parser.tool_calls().size(), 1u);
  EXPECT_EQ(parser.tool_calls()[0].name, "get_weather");
  EXPECT_EQ(parser.tool_calls()[0].arguments, R"({"city":"Paris"})");
}

}  // namespace
}  // namespace velto::engine_server
