// Feeds outside bytes through what the remote-access server reads from a
// phone's bodies and a backend's answers: the agent-tool payload (with the
// repeated-key check), the file window, the chat-mirror body checks, the
// chat translation's request builder and reply parser (one object or NDJSON
// lines, and the whole input as raw text the way the proxy reads it, nested
// too deep included), and the relay gates with ComfyUI's "/api" aliases.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_duplicates.h"
#include "remote/openai_translation.h"
#include "remote/payload_rules.h"
#include "remote/proxy_rules.h"
#include "remote/request_rules.h"

namespace {

using namespace velto::remote;
using nlohmann::json;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken rule: %s\n", what);
    std::abort();
  }
}

void check_body(const json& body) {
  if (auto payload = read_agent_tool_payload(body)) {
    (void)remote_tool_permission(payload->tool);
    (void)file_read_window(payload->args, 2, 3);
  }
  if (auto event = read_chat_event_payload(body)) {
    auto refusal = chat_event_refusal(*event);
    bool role_ok = event->role == "user" || event->role == "assistant";
    require(refusal.has_value() == (!role_ok || event->content.size() > kChatEventContentLimit),
            "the mirror refuses exactly a wrong role or too long a text");
  }
  json sent = backend_chat_body(body, true);
  require(sent["stream"] == false, "the backend is never asked to stream");
  require(sent["max_tokens"].is_number_integer() && sent["max_tokens"].get<int64_t>() >= 1, "max_tokens is whole");
  ParsedReply reply = parse_openai_reply(body);
  (void)ollama_chat_object(reply).dump(-1, ' ', false, json::error_handler_t::replace);
  (void)ollama_model_list(body);
}

// The translation as the proxy runs it on raw text: the phone's body and the
// backend's answer, each refused when it nests past the reader's bound.
void check_text(std::string_view text) {
  const bool within = velto::core::json_nesting_within(text);
  auto body = read_phone_chat_body(text);
  require(body.has_value() == within, "a phone body is refused exactly when it nests too deep");
  if (body) (void)backend_chat_body(*body, false).dump(-1, ' ', false, json::error_handler_t::replace);
  auto reply = read_openai_reply(text);
  if (!within) require(!reply.has_value(), "a backend answer nested too deep is refused");
  if (reply) (void)ollama_chat_object(*reply).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto noted = velto::core::parse_json_noting_duplicates(input);
  if (!noted.value.is_discarded()) check_body(noted.value);
  check_text(input);
  // NDJSON lines, each on its own.
  std::string_view rest = input;
  for (int lines = 0; lines < 8 && !rest.empty(); ++lines) {
    auto at = rest.find('\n');
    json line = velto::core::parse_json_bounded(rest.substr(0, at));
    if (!line.is_discarded()) check_body(line);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  (void)file_read_window(json{{"content", std::string(input)}}, 1, 1);
  (void)is_local_backend_host(input);
  (void)effective_backend_base(input);
  (void)sniff_image_mime(input);

  std::string path = normalise_proxy_path(input);
  bool managed = needs_downloads_for_ollama(path);
  require(managed == needs_downloads_for_ollama(normalise_proxy_path(path)), "the gate judges a path once");
  auto gate = comfy_path_switch(path);
  if (path.starts_with("/api/upload") || path.starts_with("/upload")) require(gate == "filesystem", "uploads need filesystem");
  if (path.starts_with("/api/manager") || path.starts_with("/manager")) require(gate == "downloads", "the manager needs downloads");
  std::string query = relay_query(input);
  std::string_view params = query;
  if (!params.empty()) params.remove_prefix(1);  // the "?"
  for (;;) {
    auto at = params.find('&');
    require(!params.substr(0, at).starts_with("token="), "no token parameter travels");
    if (at == std::string_view::npos) break;
    params.remove_prefix(at + 1);
  }
  return 0;
}
