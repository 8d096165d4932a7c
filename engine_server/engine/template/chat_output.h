// Turns the model's raw answer text into the parts of a chat answer:
// reasoning inside "<think>…</think>" goes to reasoning_content, and tool
// calls written in the common formats of the supported families become
// structured calls. Works on a stream: feed() pieces, then finish().
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::engine_server {

struct ChatDelta {
  std::string content;
  std::string reasoning;
};

struct ToolCall {
  std::string name;
  std::string arguments;  // JSON text
};

class ChatOutputParser {
 public:
  // `starts_in_reasoning`: the prompt already opened a "<think>" block.
  // `tools_enabled`: the request offered tools, so tool-call markup is held back.
  ChatOutputParser(bool starts_in_reasoning, bool tools_enabled);

  ChatDelta feed(const std::string& piece);
  ChatDelta finish();
  // Tool calls found in the content (available after finish()).
  const std::vector<ToolCall>& tool_calls() const { return calls_; }

 private:
  ChatDelta drain(bool final);

  bool reasoning_ = false;
  bool seen_content_ = false;
  bool tools_ = false;
  bool holding_tools_ = false;
  bool emitted_content_ = false;
  std::string pending_;
  std::string held_;  // content that may be a tool call
  std::vector<ToolCall> calls_;
};

// Parses tool calls out of a whole answer; empty when the text holds none.
std::vector<ToolCall> parse_tool_calls(const std::string& text, std::string& remaining_content);

}  // namespace velto::engine_server
