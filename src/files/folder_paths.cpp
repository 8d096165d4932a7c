#include "files/folder_paths.h"

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::files {
namespace {

constexpr std::size_t kMaxNesting = 64;

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

}  // namespace

std::optional<FolderPaths> parse_folder_paths(std::string_view body) {
  // Deeply nested text is refused before parsing (the answer is two levels deep).
  if (!core::json_nesting_within(body, kMaxNesting)) return std::nullopt;
  auto parsed = core::parse_json_bounded<nlohmann::ordered_json>(body);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  FolderPaths map;
  for (const auto& [key, value] : parsed.items()) {
    std::vector<std::string> folders;
    auto take = [&](const nlohmann::ordered_json& item) {
      if (item.is_string() && item.get_ref<const std::string&>().starts_with('/')) {
        folders.push_back(item.get<std::string>());
      }
    };
    if (value.is_string()) take(value);
    if (value.is_array()) {
      for (const auto& item : value) take(item);
    }
    if (!folders.empty()) map[lower_ascii(key)] = std::move(folders);
  }
  if (map.empty()) return std::nullopt;
  return map;
}

}  // namespace velto::files
