#include "remote/payload_rules.h"

#include <algorithm>

#include "backends/remote_tool_table.h"
#include "core/command_args.h"

namespace velto::remote {

using nlohmann::json;

std::optional<std::string> opt_string_from_str(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::expected<AgentToolPayload, std::string> read_agent_tool_payload(const json& body) {
  if (!body.is_object()) return std::unexpected(core::invalid_type(body, "struct AgentToolPayload"));
  AgentToolPayload payload;
  auto tool = body.find("tool");
  if (tool == body.end()) return std::unexpected(std::string("missing field `tool`"));
  auto name = core::ArgReader<std::string>::read(*tool);
  if (!name) return std::unexpected(name.error());
  payload.tool = std::move(*name);
  if (auto args = body.find("args"); args != body.end()) payload.args = *args;
  auto camel = body.find("chatId");
  auto snake = body.find("chat_id");
  if (camel != body.end() && snake != body.end()) return std::unexpected(std::string("duplicate field `chatId`"));
  auto chat = camel != body.end() ? camel : snake;
  if (chat != body.end() && !chat->is_null()) {
    auto id = core::ArgReader<std::string>::read(*chat);
    if (!id) return std::unexpected(id.error());
    payload.chat_id = std::move(*id);
  }
  return payload;
}

std::optional<std::string_view> remote_tool_permission(std::string_view tool) {
  for (const auto& entry : backends::kRemoteTools) {
    if (tool == entry.name) return entry.permission ? std::string_view(entry.permission) : std::string_view();
  }
  return std::nullopt;
}

json file_read_window(const json& result, std::optional<uint64_t> offset, std::optional<uint64_t> limit) {
  std::string text;
  if (result.is_object() && result.contains("content") && result["content"].is_string()) {
    text = result["content"].get<std::string>();
  }
  bool has_offset = offset && *offset > 0;
  bool has_limit = limit && *limit > 0;
  if (!has_offset && !has_limit) return json{{"content", text}};
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  for (;;) {
    auto feed = rest.find('\n');
    lines.push_back(rest.substr(0, feed));
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  const uint64_t total = lines.size();
  const uint64_t start = has_offset ? std::min<uint64_t>(*offset, total + 1) : 1;
  const uint64_t count = has_limit ? *limit : total;
  uint64_t taken = 0;
  std::string body;
  for (uint64_t n = start; n <= total && taken < count; ++n, ++taken) {
    if (taken > 0) body += '\n';
    body += lines[n - 1];
  }
  const uint64_t end = taken > 0 ? start + taken - 1 : start;
  std::string out = "[lines " + std::to_string(start) + "-" + std::to_string(end) + " of " + std::to_string(total) +
                    "]\n" + body;
  if (end < total) {
    uint64_t more = total - end;
    out += "\n[" + std::to_string(more) + " more line" + (more == 1 ? "" : "s") +
           " — call file_read again with offset: " + std::to_string(start + taken) + "]";
  }
  return json{{"content", out}};
}

std::expected<ChatEventPayload, std::string> read_chat_event_payload(const nlohmann::json& body) {
  if (!body.is_object()) return std::unexpected(core::invalid_type(body, "struct ChatEventPayload"));
  ChatEventPayload payload;
  struct Field {
    const char* key;
    std::string* target;
    bool required;
  };
  const Field fields[] = {{"role", &payload.role, true},       {"content", &payload.content, true},
                          {"model", &payload.model, false},    {"mode", &payload.mode, false},
                          {"chat_id", &payload.chat_id, false}, {"chat_title", &payload.chat_title, false}};
  for (const auto& field : fields) {
    auto it = body.find(field.key);
    if (it == body.end()) {
      if (field.required) return std::unexpected("missing field `" + std::string(field.key) + "`");
      continue;
    }
    auto text = core::ArgReader<std::string>::read(*it);
    if (!text) return std::unexpected(text.error());
    *field.target = std::move(*text);
  }
  return payload;
}

std::optional<std::pair<int, std::string>> chat_event_refusal(const ChatEventPayload& payload) {
  if (payload.role != "user" && payload.role != "assistant") {
    return std::pair{400, std::string("Invalid role (must be 'user' or 'assistant')")};
  }
  if (payload.content.size() > kChatEventContentLimit) {
    return std::pair{413,
                     "Content exceeds " + std::to_string(kChatEventContentLimit) + " bytes"};
  }
  return std::nullopt;
}

}  // namespace velto::remote
