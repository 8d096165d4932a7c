// The pure half of the phone's chat translation for OpenAI-style backends:
// the phone speaks Ollama's "/api/tags" and "/api/chat"; these build the
// backend's request and turn its answers back into Ollama's shapes.
//
//   read_phone_chat_body    the phone's chat body as JSON, refused past the depth bound
//   read_openai_reply       a completion's text read and parsed, or why it is not
//   effective_backend_base  trailing "/" removed, "://localhost" → "://127.0.0.1"
//   is_local_backend_host   loopback, ".local", and the private IPv4/IPv6 ranges
//   backend_chat_body       the "/chat/completions" body for a phone chat body
//   ollama_model_list       an OpenAI-style model list as Ollama's "models"
//   parse_openai_reply      content, thinking and tool calls of a completion
//   ollama_chat_object / ollama_chat_ndjson  the answer in Ollama's forms
//
// Every object is an nlohmann::json, so keys are written in byte order.
// Pure functions; thread-safe.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velto::remote {

struct ParsedReply {
  std::string content;
  std::string thinking;
  std::vector<nlohmann::json> tool_calls;  // {"function": {"name", "arguments"}}
};

// The phone's "/api/chat" body; text that is not JSON reads as {} (a chat
// with no fields). Text nesting deeper than the bounded reader allows is
// refused with core::json_too_deep_message(): copied into the backend's
// body, such a tree would overflow the stack.
std::expected<nlohmann::json, std::string> read_phone_chat_body(std::string_view text);
// The backend's "/chat/completions" answer, or the reader's reason when it is
// not JSON or nests too deep.
std::expected<ParsedReply, std::string> read_openai_reply(std::string_view text);

std::string effective_backend_base(std::string_view base);
bool is_local_backend_host(std::string_view address);
// The MIME type told by a base64 image text's first characters.
std::string_view sniff_image_mime(std::string_view base64);
nlohmann::json backend_chat_body(const nlohmann::json& phone_body, bool local_backend);
nlohmann::json ollama_model_list(const nlohmann::json& answer);
ParsedReply parse_openai_reply(const nlohmann::json& answer);
nlohmann::json ollama_chat_object(const ParsedReply& reply);
std::string ollama_chat_ndjson(const ParsedReply& reply);

}  // namespace velto::remote
