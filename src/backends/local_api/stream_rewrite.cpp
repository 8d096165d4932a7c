#include "backends/local_api/stream_rewrite.h"

#include "backends/local_api/compact_event.h"
#include "core/json_duplicates.h"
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

namespace {

// The payload of a "data:" line (the part to parse) and its line ending, or
// nothing when the line is to pass unchanged whatever it holds.
struct DataLine {
  std::string_view payload;
  std::string_view ending;
};

std::optional<DataLine> data_line(std::string_view line) {
  if (!core::is_valid_utf8(line)) return std::nullopt;
  DataLine out;
  std::string_view rest = line;
  if (rest.ends_with("\r\n")) {
    out.ending = "\r\n";
  } else if (rest.ends_with("\n")) {
    out.ending = "\n";
  }
  rest.remove_suffix(out.ending.size());
  if (rest.size() <= 4 || !rest.starts_with("data:")) return std::nullopt;
  out.payload = rest.substr(5);
  while (size_t skip = core::leading_white_space(out.payload)) out.payload.remove_prefix(skip);
  if (out.payload == "[DONE]") return std::nullopt;
  return out;
}

std::string reparsed(std::string_view line, const DataLine& data, StreamRewriteState& state) {
  // A payload nested too deep passes on as it came.
  auto value = core::parse_json_bounded<nlohmann::ordered_json>(data.payload);
  if (value.is_discarded()) return std::string(line);
  if (auto counts = read_usage_tokens(value)) state.last_counts = counts;
  if (!set_body_model(value, state.qualified_id)) return std::string(line);
  std::string out = "data: ";
  out += value.dump();
  out += data.ending;
  return out;
}

}  // namespace

std::string rewrite_stream_line(std::string_view line, StreamRewriteState& state) {
  auto data = data_line(line);
  if (!data) return std::string(line);
  // Most backends write their events compactly already: then only the model
  // value changes, and the rest of the payload is copied as it came.
  auto compact = scan_compact_event(data->payload);
  if (!compact) return reparsed(line, *data, state);
  if (compact->prompt_tokens || compact->completion_tokens) {
    state.last_counts = TokenCounts{compact->prompt_tokens.value_or(0), compact->completion_tokens.value_or(0)};
  }
  if (!compact->model_span) return std::string(line);
  auto [begin, end] = *compact->model_span;
  std::string id = nlohmann::ordered_json(state.qualified_id).dump();
  std::string out;
  out.reserve(6 + data->payload.size() - (end - begin) + id.size() + data->ending.size());
  out += "data: ";
  out += data->payload.substr(0, begin);
  out += id;
  out += data->payload.substr(end);
  out += data->ending;
  return out;
}

std::string rewrite_stream_line_reparsed(std::string_view line, StreamRewriteState& state) {
  auto data = data_line(line);
  if (!data) return std::string(line);
  return reparsed(line, *data, state);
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
