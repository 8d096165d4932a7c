// Text rules of computer use: cleaning names and values read from other
// programs, short labels, and the phrases aimed at an AI that the tree reader
// warns about. Texts are UTF-8; lengths count Unicode scalar values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::computer {

// Unicode lower case (ICU's root rules); invalid UTF-8 bytes become U+FFFD.
std::string lower_unicode(std::string_view text);
// The text with Unicode white space trimmed from both ends.
std::string trim_unicode(std::string_view text);

// Control characters and U+2028/U+2029 become spaces, white-space runs one
// space, ends trimmed; more than 80 characters → the first 77 and "...".
std::string clean_text(std::string_view text);
// Control characters dropped, cut after the 60th kept character, trimmed.
std::string display_label(std::string_view text);

// The rows of the injection phrase list found in the text, in list order,
// each once.
std::vector<std::string> injection_phrases(std::string_view text);
const std::vector<std::string>& injection_phrase_list();

// The word occurs in the lower-cased name with no letter or digit right
// before or after it.
bool whole_word_match(std::string_view name, std::string_view word);

}  // namespace velto::computer
