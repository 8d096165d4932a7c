// Small Unicode helpers for the tokenizers: UTF-8 decoding and encoding and
// the character classes their pre-tokenizers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::engine_server {

// Decodes one code point at `pos`, advancing it; malformed bytes decode as
// themselves (one byte each) so no input is lost.
uint32_t next_code_point(std::string_view text, size_t& pos);
std::string encode_utf8(uint32_t code_point);
// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
size_t utf8_sequence_length(unsigned char lead);

bool is_letter(uint32_t cp);
bool is_number(uint32_t cp);
bool is_space(uint32_t cp);
bool is_punctuation(uint32_t cp);  // for WordPiece splitting

// GPT-2's reversible map between bytes and printable characters.
const std::vector<std::string>& byte_to_unicode();
int unicode_to_byte(uint32_t cp);  // -1 when the character stands for no byte

}  // namespace velto::engine_server
