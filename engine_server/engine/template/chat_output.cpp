#include "engine/template/chat_output.h"
#include "core/json_duplicates.h"
#include "engine/template/json_depth.h"

#include <algorithm>

namespace velto::engine_server {
namespace {

const std::string kOpen = "<think>";
const std::string kClose = "</think>";
const char* kToolMarkers[] = {"<tool_call>", "[TOOL_CALLS]", "<|python_tag|>", "<function="};

// Length of the longest suffix of `text` that is a proper prefix of `marker`.
size_t partial_suffix(const std::string& text, const std::string& marker) {
  for (size_t keep = std::min(marker.size() - 1, text.size()); keep > 0; --keep) {
    if (text.compare(text.size() - keep, keep, marker, 0, keep) == 0) return keep;
  }
  return 0;
}

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// A call the model wrote; nested too deep, it stays text.
nlohmann::json parse_call_json(const std::string& text) {
  return core::parse_json_bounded(text, kMaxJsonDepth);
}

bool add_call(const nlohmann::json& call, std::vector<ToolCall>& out) {
  if (!call.is_object()) return false;
  const nlohmann::json* name = call.contains("name") ? &call["name"] : nullptr;
  if (name == nullptr && call.contains("function") && call["function"].is_object()) {
    return add_call(call["function"], out);
  }
  if (name == nullptr || !name->is_string()) return false;
  nlohmann::json args = call.contains("arguments") ? call["arguments"]
                        : call.contains("parameters") ? call["parameters"] : nlohmann::json::object();
  out.push_back({name->get<std::string>(), args.is_string() ? args.get<std::string>() : args.dump()});
  return true;
}

bool add_calls(const nlohmann::json& value, std::vector<ToolCall>& out) {
  if (value.is_array()) {
    bool any = false;
    for (const auto& item : value) any |= add_call(item, out);
    return any;
  }
  return add_call(value, out);
}

}  // namespace

std::vector<ToolCall> parse_tool_calls(const std::string& text, std::string& remaining) {
  std::vector<ToolCall> calls;
  remaining = text;
  // <tool_call>{json}</tool_call>, any number of them.
  if (text.find("<tool_call>") != std::string::npos) {
    std::string rest;
    size_t pos = 0;
    while (true) {
      size_t open = text.find("<tool_call>", pos);
      if (open == std::string::npos) break;
      rest += text.substr(pos, open - pos);
      size_t body = open + 11;
      size_t close = text.find("</tool_call>", body);
      std::string inner = text.substr(body, close == std::string::npos ? std::string::npos : close - body);
      auto parsed = parse_call_json(trim(inner));
      if (parsed.is_discarded() || !add_calls(parsed, calls)) rest += text.substr(open, (close == std::string::npos ? text.size() : close + 12) - open);
      if (close == std::string::npos) {
        pos = text.size();
        break;
      }
      pos = close + 12;
    }
    rest += text.substr(std::min(pos, text.size()));
    if (!calls.empty()) remaining = trim(rest);
    return calls;
  }
  // <function=name>{json}</function>
  if (size_t at = text.find("<function="); at != std::string::npos) {
    size_t name_end = text.find('>', at);
    size_t close = text.find("</function>", at);
    if (name_end != std::string::npos) {
      std::string name = text.substr(at + 10, name_end - at - 10);
      std::string body = text.substr(name_end + 1, close == std::string::npos ? std::string::npos : close - name_end - 1);
      auto parsed = parse_call_json(trim(body));
      if (!parsed.is_discarded()) {
        calls.push_back({name, parsed.dump()});
        remaining = trim(text.substr(0, at));
      }
    }
    return calls;
  }
  std::string body = trim(text);
  for (const char* marker : {"[TOOL_CALLS]", "<|python_tag|>"}) {
    if (body.rfind(marker, 0) == 0) body = trim(body.substr(std::string(marker).size()));
  }
  // A bare JSON call or list of calls (Llama 3 and Mistral styles).
  if (!body.empty() && (body.front() == '{' || body.front() == '[')) {
    auto parsed = parse_call_json(body);
    if (!parsed.is_discarded() && add_calls(parsed, calls)) remaining.clear();
  }
  return calls;
}

ChatOutputParser::ChatOutputParser(bool starts_in_reasoning, bool tools_enabled)
    : reasoning_(starts_in_reasoning), tools_(tools_enabled) {}

ChatDelta ChatOutputParser::feed(const std::string& piece) {
  pending_ += piece;
  return drain(false);
}

ChatDelta ChatOutputParser::finish() {
  ChatDelta delta = drain(true);
  if (holding_tools_ || !held_.empty()) {
    std::string remaining;
    calls_ = parse_tool_calls(held_, remaining);
    delta.content += calls_.empty() ? held_ : remaining;
    held_.clear();
  }
  return delta;
}

ChatDelta ChatOutputParser::drain(bool final) {
  ChatDelta out;
  for (;;) {
    if (reasoning_) {
      size_t close = pending_.find(kClose);
      if (close != std::string::npos) {
        out.reasoning += pending_.substr(0, close);
        pending_ = pending_.substr(close + kClose.size());
        reasoning_ = false;
        // The answer usually starts on a fresh line after the block.
        size_t skip = pending_.find_first_not_of("\r\n");
        pending_ = skip == std::string::npos ? std::string() : pending_.substr(skip);
        continue;
      }
      size_t keep = final ? 0 : partial_suffix(pending_, kClose);
      out.reasoning += pending_.substr(0, pending_.size() - keep);
      pending_ = pending_.substr(pending_.size() - keep);
      return out;
    }
    if (!seen_content_) {
      // A "<think>" block may open the answer (after white space).
      size_t lead = pending_.find_first_not_of(" \t\r\n");
      if (lead == std::string::npos) {
        if (final) pending_.clear();
        return out;
      }
      std::string rest = pending_.substr(lead);
      if (rest.rfind(kOpen, 0) == 0) {
        pending_ = rest.substr(kOpen.size());
        reasoning_ = true;
        seen_content_ = true;
        continue;
      }
      if (!final && kOpen.compare(0, rest.size(), rest) == 0) return out;  // could still be "<think>"
      pending_ = rest;
      seen_content_ = true;
    }
    if (holding_tools_) {
      held_ += pending_;
      pending_.clear();
      return out;
    }
    if (tools_) {
      size_t first = std::string::npos;
      for (const char* marker : kToolMarkers) first = std::min(first, pending_.find(marker));
      // A bare JSON call can only start the answer.
      if (!emitted_content_ && !pending_.empty() && pending_.front() == '{' && first != 0) first = 0;
      if (first != std::string::npos) {
        out.content += pending_.substr(0, first);
        held_ = pending_.substr(first);
        pending_.clear();
        holding_tools_ = true;
        return out;
      }
      size_t keep = 0;
      if (!final) {
        for (const char* marker : kToolMarkers) keep = std::max(keep, partial_suffix(pending_, marker));
      }
      out.content += pending_.substr(0, pending_.size() - keep);
      pending_ = pending_.substr(pending_.size() - keep);
      emitted_content_ |= !out.content.empty();
      return out;
    }
    out.content += pending_;
    pending_.clear();
    return out;
  }
}

}  // namespace velto::engine_server
