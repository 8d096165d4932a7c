// Small text helpers shared by the whole backend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::core {

// Removes surrounding ASCII and Unicode white space.
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
// Lower-cases every letter by the Unicode simple case mapping (through the
// C.UTF-8 locale's tables); bytes that are not well-formed UTF-8 stay as
// they are.
std::string to_lower_unicode(std::string_view text);

}  // namespace velto::core

namespace velto::core {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Width of the well-formed two- to four-byte UTF-8 sequence that starts at
// `at`, 0 when none does there.
size_t utf8_sequence_width(std::string_view text, size_t at);

// Length of the Unicode white-space character that starts `text`, 0 when none.
size_t leading_white_space(std::string_view text);

// Splits at runs of Unicode white space, drops empty pieces and joins them
// with single blanks: a multi-line text becomes one trimmed line.
std::string collapse_white_space(std::string_view text);

// The text unchanged when it is non-empty and holds no Unicode white space,
// else the text between two double quotes (for command lines in log lines).
std::string quote_if_needed(std::string_view text);

// The pieces between line feeds, in order; a text ending in a line feed (or
// an empty text) gives a last, empty piece.
std::vector<std::string_view> line_pieces(std::string_view text);

}  // namespace velto::core
