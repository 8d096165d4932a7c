// Feeds arbitrary bytes to the streaming reader of model lists and checks it
// against reading the whole JSON tree: both must find the same ids, or both
// none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/local_api/model_ids.h"

namespace {

std::optional<std::vector<std::string>> ids_from_tree(std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& element : *data) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (velto::backends::local_api::read_model_ids(body) != ids_from_tree(body)) std::abort();
  return 0;
}
