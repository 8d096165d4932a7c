// UTF-8 decoding and encoding of single code points, for the tokenizers and
// the template interpreter. Standard library only, so the fuzz harnesses can
// build it with their own toolchain. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::engine_server {

// Decodes one code point at `pos`, advancing it; malformed bytes decode as
// themselves (one byte each) so no input is lost.
uint32_t next_code_point(std::string_view text, size_t& pos);
std::string encode_utf8(uint32_t code_point);
// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
size_t utf8_sequence_length(unsigned char lead);

}  // namespace velto::engine_server
