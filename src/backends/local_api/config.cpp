#include "backends/local_api/config.h"

#include "core/text.h"

namespace velto::backends::local_api {

std::vector<Upstream> default_upstreams() {
  return {{"kh", "http://127.0.0.1:8127/v1"},
          {"ollama", "http://127.0.0.1:11434/v1"},
          {"lmstudio", "http://127.0.0.1:1234/v1"}};
}

std::vector<std::string> normalize_cors_origins(const std::vector<std::string>& origins) {
  std::vector<std::string> out;
  for (const auto& origin : origins) {
    std::string_view trimmed = core::trim(origin);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace velto::backends::local_api

namespace velto::core {

ReadResult<backends::local_api::Upstream> ArgReader<backends::local_api::Upstream>::read(
    const nlohmann::json& v) {
  backends::local_api::Upstream upstream;
  if (v.is_array()) {
    if (v.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected a tuple of size 2 (lane_prefix, base)");
    }
    auto prefix = ArgReader<std::string>::read(v[0]);
    if (!prefix) return std::unexpected(prefix.error());
    auto base = ArgReader<std::string>::read(v[1]);
    if (!base) return std::unexpected(base.error());
    return backends::local_api::Upstream{std::move(*prefix), std::move(*base)};
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Upstream"));
  for (const char* key : {"lane_prefix", "base"}) {
    auto it = v.find(key);
    if (it == v.end()) return std::unexpected(std::string("missing field `") + key + "`");
    auto text = ArgReader<std::string>::read(*it);
    if (!text) return std::unexpected(text.error());
    (std::string_view(key) == "base" ? upstream.base : upstream.lane_prefix) = std::move(*text);
  }
  return upstream;
}

}  // namespace velto::core
