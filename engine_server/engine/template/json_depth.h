// How deep the engine lets JSON from outside nest.
//
// Request bodies and the texts inside them are refused, before any tree is
// built, when their arrays and objects nest deeper than kMaxJsonDepth:
// copying, comparing and writing a tree are recursive, so a deep enough one
// would overflow the stack. The template interpreter bounds the values it
// builds and writes by the same constant. Header-only and pure, so the fuzz
// harnesses can include it.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::engine_server {

// Arrays and objects nested this deep are read; one level more is refused.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Text is read by the backend core's bounded reader (core::parse_json_bounded)
// with this program's own bound; values are judged by the walk below.

// Whether the value nests arrays and objects at most `max_depth` levels deep;
// walks with a stack of its own, so any depth is safe to ask about.
template <typename Json>
bool json_value_within(const Json& value, std::size_t max_depth = kMaxJsonDepth) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [at, depth] = pending.back();
    pending.pop_back();
    if (!at->is_structured()) continue;
    if (depth + 1 > max_depth) return false;
    for (const auto& child : *at) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace velto::engine_server
