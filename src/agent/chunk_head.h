// The head entry of a credential split into chunks: "__kh_chunks__:" and the
// number of chunks. Standard library only (the fuzz harness links it alone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::agent {

inline constexpr std::string_view kChunkMarker = "__kh_chunks__:";

// The chunk count of a head text: the marker, one optional "+", then one or
// more decimal digits that fit an unsigned 64-bit number, and nothing else.
// nullopt for any other text (which is then a whole value).
std::optional<uint64_t> parse_chunk_head(std::string_view text);

std::string chunk_head(uint64_t count);

}  // namespace velto::agent
