// The pure rules of the phone's two JSON routes, the agent tools and the
// chat mirror: reading their bodies, the tools' permission switches, the
// file window and the mirror's checks. Standard library and nlohmann/json
// only; thread-safe.
//
//   read_agent_tool_payload  the body's shape ("chatId" or "chat_id", not both)
//   remote_tool_permission   the switch a tool needs ("" for none); nullopt
//                            for a name remote clients may not use
//   file_read_window         a file_read answer cut to offset/limit lines
//   read_chat_event_payload  texts only; role and content required; a null
//                            is an error
//   chat_event_refusal       the role check, then the 102400-byte limit
//                            (status and text)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto::remote {

struct AgentToolPayload {
  std::string tool;
  nlohmann::json args;  // null when absent
  std::optional<std::string> chat_id;
};

std::expected<AgentToolPayload, std::string> read_agent_tool_payload(const nlohmann::json& body);
std::optional<std::string_view> remote_tool_permission(std::string_view tool);
nlohmann::json file_read_window(const nlohmann::json& result, std::optional<uint64_t> offset,
                                std::optional<uint64_t> limit);
// An optional borrowed text as an owned one: none stays none, any text (an
// empty one too) is copied.
std::optional<std::string> opt_string_from_str(std::optional<std::string_view> text);

inline constexpr std::size_t kChatEventContentLimit = 102400;

struct ChatEventPayload {
  std::string role;
  std::string content;
  std::string model;
  std::string mode;
  std::string chat_id;
  std::string chat_title;
};

std::expected<ChatEventPayload, std::string> read_chat_event_payload(const nlohmann::json& body);
std::optional<std::pair<int, std::string>> chat_event_refusal(const ChatEventPayload& payload);

}  // namespace velto::remote
