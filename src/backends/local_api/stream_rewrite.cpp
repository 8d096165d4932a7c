#include "backends/local_api/stream_rewrite.h"

#include "core/text.h"

namespace velto::backends::local_api {

std::optional<TokenCounts> read_usage_tokens(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  auto usage = value.find("usage");
  if (usage == value.end() || !usage->is_object()) return std::nullopt;
  auto count = [&](const char* key) -> std::optional<uint64_t> {
    auto it = usage->find(key);
    if (it == usage->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  auto prompt = count("prompt_tokens");
  auto completion = count("completion_tokens");
  if (!prompt && !completion) return std::nullopt;
  return TokenCounts{prompt.value_or(0), completion.value_or(0)};
}

bool set_body_model(nlohmann::ordered_json& value, std::string_view model) {
  if (!value.is_object()) return false;
  auto it = value.find("model");
  if (it == value.end() || !it->is_string()) return false;
  *it = std::string(model);
  return true;
}

std::string rewrite_stream_line(std::string_view line, StreamRewriteState& state) {
  if (!core::is_valid_utf8(line)) return std::string(line);
  std::string_view ending;
  std::string_view rest = line;
  if (rest.ends_with("\r\n")) {
    ending = "\r\n";
  } else if (rest.ends_with("\n")) {
    ending = "\n";
  }
  rest.remove_suffix(ending.size());
  if (rest.size() <= 4 || !rest.starts_with("data:")) return std::string(line);
  std::string_view payload = rest.substr(5);
  while (size_t skip = core::leading_white_space(payload)) payload.remove_prefix(skip);
  if (payload == "[DONE]") return std::string(line);
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (value.is_discarded()) return std::string(line);
  if (auto counts = read_usage_tokens(value)) state.last_counts = counts;
  if (!set_body_model(value, state.qualified_id)) return std::string(line);
  std::string out = "data: ";
  out += value.dump();
  out += ending;
  return out;
}

std::string SseLineSplitter::feed(std::string_view piece, StreamRewriteState& state) {
  std::string out;
  size_t scanned = pending_.size();
  pending_.append(piece);
  size_t start = 0;
  for (size_t end = pending_.find('\n', scanned); end != std::string::npos;
       end = pending_.find('\n', start)) {
    out += rewrite_stream_line(std::string_view(pending_).substr(start, end + 1 - start), state);
    start = end + 1;
  }
  pending_.erase(0, start);
  return out;
}

std::string SseLineSplitter::finish(StreamRewriteState& state) {
  if (pending_.empty()) return {};
  std::string out = rewrite_stream_line(pending_, state);
  pending_.clear();
  return out;
}

}  // namespace velto::backends::local_api
