/*
 * Splits the name of a multi-part model file from the right into base, part and count, and returns
 * nothing when a piece is missing or out of range.
 */
#include "engine/split_gguf_name.h"

#include <algorithm>

namespace velto::engine {
namespace {

// At most five digits, so the value stays below 100000 and cannot overflow.
std::optional<uint32_t> part_number(std::string_view text) {
  if (text.size() < 4 || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
  return value;
}

}  // namespace

std::optional<SplitGgufName> parse_split_gguf_name(std::string_view name) {
  // Searching from the end lets the base contain the marker itself: "a-of-b-00002-of-00005" gives
  // base "a-of-b", part 2, count 5.
  size_t of = name.rfind("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  std::string_view count_text = name.substr(of + 4);
  std::string_view before = name.substr(0, of);
  size_t dash = before.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto part = part_number(before.substr(dash + 1));
  auto count = part_number(count_text);
  std::string_view base = before.substr(0, dash);
  if (!part || !count || base.empty() || *part < 1 || *count < 1 || *part > *count) {
    return std::nullopt;
  }
  return SplitGgufName{std::string(base), *part, *count};
}

}  // namespace velto::engine
