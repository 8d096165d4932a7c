// Small Unicode helpers for the tokenizers: UTF-8 decoding and encoding and
// the character classes their pre-tokenizers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tokenizer/utf8_codec.h"

namespace velto::engine_server {

bool is_letter(uint32_t cp);
bool is_number(uint32_t cp);
bool is_space(uint32_t cp);
bool is_punctuation(uint32_t cp);  // for WordPiece splitting

// GPT-2's reversible map between bytes and printable characters.
const std::vector<std::string>& byte_to_unicode();
int unicode_to_byte(uint32_t cp);  // -1 when the character stands for no byte

}  // namespace velto::engine_server
