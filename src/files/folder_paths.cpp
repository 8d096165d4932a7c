#include "files/folder_paths.h"

#include <nlohmann/json.hpp>

namespace velto::files {
namespace {

constexpr int kMaxNesting = 64;

// Deeply nested text is refused before parsing (the answer is two levels deep).
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

}  // namespace

std::optional<FolderPaths> parse_folder_paths(std::string_view body) {
  if (!nesting_within(body, kMaxNesting)) return std::nullopt;
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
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
