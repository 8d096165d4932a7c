// Decoding bytes as UTF-8 where each maximal invalid subsequence becomes one
// U+FFFD (the Unicode "substitution of maximal subparts" practice), so a
// character cut in half shows as a single replacement character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::process {

std::string lossy_utf8(std::string_view bytes);

// The same decoding appended to `out`, so a caller decoding line after line
// can reuse one buffer.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// The same decoding as code points, U+FFFD standing for each maximal subpart.
std::vector<char32_t> lossy_code_points(std::string_view bytes);

// Appends the UTF-8 form of the code point `c`.
void append_code_point(std::string& out, char32_t c);

}  // namespace velto::process
