// Feeds arbitrary bytes to the chat-template interpreter as a template and
// renders what parses with a conversation, under a small budget so that no
// input can make the harness run long or grow without end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/template/jinja.h"

namespace {

using velto::engine_server::jinja::Json;
using velto::engine_server::jinja::RenderLimits;
using velto::engine_server::jinja::Template;

const Json& conversation() {
  static const Json variables = Json::parse(R"({
    "messages": [
      {"role": "system", "content": "Be brief."},
      {"role": "user", "content": "What is the weather in Oslo?"},
      {"role": "assistant", "content": "", "tool_calls": [{"type": "function",
        "function": {"name": "get_weather", "arguments": {"city": "Oslo"}}}]},
      {"role": "tool", "content": "{\"temperature\": 3}"},
      {"role": "assistant", "content": "<think>cold</think>It is 3 degrees."}],
    "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Weather",
      "parameters": {"type": "object", "properties": {"city": {"type": "string"}}}}}],
    "add_generation_prompt": true, "bos_token": "<s>", "eos_token": "</s>"})");
  return variables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto parsed = Template::parse(source);
  if (!parsed) return 0;
  const RenderLimits limits{.max_steps = 20000, .max_text = 1 << 20, .max_list = 1 << 14, .max_call_depth = 16};
  (void)(*parsed)->render(conversation(), limits);
  (void)(*parsed)->render(Json::object(), limits);
  return 0;
}
