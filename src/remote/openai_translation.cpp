#include "remote/openai_translation.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/json_duplicates.h"

namespace velto::remote {
namespace {

using nlohmann::json;

constexpr int64_t kDefaultMaxTokens = 16384;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// "num_predict" when it is a whole number of at least 1.
int64_t max_tokens_of(const json& body) {
  const json* options = member(body, "options");
  const json* predict = options ? member(*options, "num_predict") : nullptr;
  if (!predict) return kDefaultMaxTokens;
  if (predict->is_number_integer() || predict->is_number_unsigned()) {
    if (predict->is_number_unsigned()) {
      auto value = predict->get<uint64_t>();
      return value >= 1 && value <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value) : kDefaultMaxTokens;
    }
    auto value = predict->get<int64_t>();
    return value >= 1 ? value : kDefaultMaxTokens;
  }
  if (predict->is_number_float()) {
    double value = predict->get<double>();
    if (std::isfinite(value) && value >= 1 && value == std::floor(value) && value < 9.2e18) {
      return static_cast<int64_t>(value);
    }
  }
  return kDefaultMaxTokens;
}

json convert_message(const json& element) {
  if (!element.is_object()) return json{{"content", ""}, {"role", "user"}};
  std::string role = element.contains("role") && element["role"].is_string() ? element["role"].get<std::string>()
                                                                               : std::string("user");
  std::string content = text_member(element, "content");
  const json* images = member(element, "images");
  if (images && images->is_array() && !images->empty()) {
    json parts = json::array();
    if (!content.empty()) parts.push_back(json{{"text", content}, {"type", "text"}});
    for (const auto& image : *images) {
      if (!image.is_string()) continue;
      const auto& text = image.get_ref<const std::string&>();
      std::string url = text.starts_with("data:")
                            ? text
                            : "data:" + std::string(sniff_image_mime(text)) + ";base64," + text;
      parts.push_back(json{{"image_url", json{{"url", std::move(url)}}}, {"type", "image_url"}});
    }
    return json{{"content", std::move(parts)}, {"role", std::move(role)}};
  }
  return json{{"content", std::move(content)}, {"role", std::move(role)}};
}

}  // namespace

std::expected<json, std::string> read_phone_chat_body(std::string_view text) {
  json body = core::parse_json_bounded(text);
  if (!body.is_discarded()) return body;
  if (!core::json_nesting_within(text)) return std::unexpected(core::json_too_deep_message());
  return json::object();
}

std::expected<ParsedReply, std::string> read_openai_reply(std::string_view text) {
  auto answer = core::parse_json_bounded_or_reason(text);
  if (!answer) return std::unexpected(std::move(answer).error());
  return parse_openai_reply(*answer);
}

std::string effective_backend_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return replace_all(std::string(base), "://localhost", "://127.0.0.1");
}

bool is_local_backend_host(std::string_view address) {
  std::string_view host = address;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host = host.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  while (host.starts_with('[')) host.remove_prefix(1);
  host = host.substr(0, host.find(']'));
  if (host.find(':') != std::string_view::npos && host.find("::") == std::string_view::npos) {
    host = host.substr(0, host.find(':'));
  }
  std::string lower(host);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost" || lower == "127.0.0.1" || lower == "::1") return true;
  if (lower.ends_with(".local")) return true;
  for (std::string_view prefix : {"10.", "192.168.", "fd", "fe80:"}) {
    if (lower.starts_with(prefix)) return true;
  }
  if (lower.starts_with("172.")) {
    std::string_view rest = std::string_view(lower).substr(4);
    std::string_view second = rest.substr(0, rest.find('.'));
    if (second.empty() || second.size() > 3) return false;
    if (!std::ranges::all_of(second, [](char c) { return c >= '0' && c <= '9'; })) return false;
    int value = std::stoi(std::string(second));
    return value >= 16 && value <= 31;
  }
  return false;
}

std::string_view sniff_image_mime(std::string_view text) {
  if (text.size() < 5) return "image/jpeg";
  if (text.starts_with("iVBORw0KGgo")) return "image/png";
  if (text.starts_with("/9j/")) return "image/jpeg";
  if (text.starts_with("R0lGOD")) return "image/gif";
  if (text.starts_with("UklGR")) return "image/webp";
  return "image/jpeg";
}

json backend_chat_body(const json& body, bool local_backend) {
  std::string model = text_member(body, "model");
  if (auto mark = model.find("::"); mark != std::string::npos) model = model.substr(mark + 2);
  json messages = json::array();
  if (const json* list = member(body, "messages"); list && list->is_array()) {
    for (const auto& element : *list) messages.push_back(convert_message(element));
  }
  json out;
  out["model"] = std::move(model);
  out["messages"] = std::move(messages);
  out["stream"] = false;
  out["max_tokens"] = max_tokens_of(body);
  if (const json* tools = member(body, "tools"); tools && tools->is_array() && !tools->empty()) out["tools"] = *tools;
  if (const json* think = member(body, "think"); local_backend && think && think->is_boolean()) {
    bool on = think->get<bool>();
    out["chat_template_kwargs"] = json{{"enable_thinking", on}};
    out["reasoning_effort"] = on ? "high" : "none";
  }
  return out;
}

json ollama_model_list(const json& answer) {
  const json* list = nullptr;
  if (const json* data = member(answer, "data"); data && data->is_array()) {
    list = data;
  } else if (const json* models = member(answer, "models"); models && models->is_array()) {
    list = models;
  }
  json entries = json::array();
  if (list) {
    for (const auto& element : *list) {
      if (!element.is_object()) continue;
      std::string id;
      for (const char* key : {"id", "name", "model"}) {
        const json* value = member(element, key);
        if (value && value->is_string()) {
          id = value->get<std::string>();
          break;
        }
      }
      if (id.empty()) continue;
      entries.push_back(json{{"model", id}, {"modified_at", ""}, {"name", id}, {"size", 0}});
    }
  }
  return json{{"models", std::move(entries)}};
}

ParsedReply parse_openai_reply(const json& answer) {
  ParsedReply reply;
  const json* choices = member(answer, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return reply;
  const json* message = member((*choices)[0], "message");
  if (!message) return reply;
  reply.content = text_member(*message, "content");
  if (const json* reasoning = member(*message, "reasoning_content")) {
    if (reasoning->is_string()) reply.thinking = reasoning->get<std::string>();
  } else {
    reply.thinking = text_member(*message, "reasoning");
  }
  const json* calls = member(*message, "tool_calls");
  if (!calls || !calls->is_array()) return reply;
  for (const auto& call : *calls) {
    const json* function = member(call, "function");
    if (!function) continue;
    json name = "";
    json arguments = "";
    if (function->is_object()) {
      if (const json* value = member(*function, "name"); value && value->is_string()) name = *value;
      if (const json* value = member(*function, "arguments")) arguments = *value;
    }
    reply.tool_calls.push_back(json{{"function", json{{"arguments", std::move(arguments)}, {"name", std::move(name)}}}});
  }
  return reply;
}

json ollama_chat_object(const ParsedReply& reply) {
  json message{{"content", reply.content}, {"role", "assistant"}};
  if (!reply.thinking.empty()) message["thinking"] = reply.thinking;
  if (!reply.tool_calls.empty()) message["tool_calls"] = reply.tool_calls;
  return json{{"created_at", ""}, {"done", true}, {"done_reason", "stop"}, {"message", std::move(message)}, {"model", ""}};
}

std::string ollama_chat_ndjson(const ParsedReply& reply) {
  json message{{"content", reply.content}, {"role", "assistant"}};
  if (!reply.thinking.empty()) message["thinking"] = reply.thinking;
  json first{{"created_at", ""}, {"done", false}, {"message", std::move(message)}, {"model", ""}};
  json last{{"created_at", ""},
            {"done", true},
            {"done_reason", "stop"},
            {"message", json{{"content", ""}, {"role", "assistant"}}},
            {"model", ""}};
  return first.dump() + "\n" + last.dump() + "\n";
}

}  // namespace velto::remote
