/*
 * Writes and parses the head text of a chunked value; the writer never emits the plus sign that
 * the parser accepts.
 */
#include "agent/chunk_head.h"

#include <charconv>

namespace velto::agent {

std::optional<uint64_t> parse_chunk_head(std::string_view text) {
  if (!text.starts_with(kChunkMarker)) return std::nullopt;
  std::string_view rest = text.substr(kChunkMarker.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t count = 0;
  // Only digits are left here, so overflow is the one remaining failure: 18446744073709551616
  // gives nullopt.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return count;
}

std::string chunk_head(uint64_t count) { return std::string(kChunkMarker) + std::to_string(count); }

}  // namespace velto::agent
