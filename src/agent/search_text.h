// Text cleaning shared by the search providers and the page reader.
//
//   strip_tags        every run "<" ... ">" with at least one character
//                     between them removed; a lone "<" and "<>" stay
//   decode_entities   eight literal replacements in a fixed order ("&amp;"
//                     first, so "&amp;lt;" ends as "<"); nothing else decoded
//   valid_user_agent  the trimmed text when it has 1 to 512 bytes, all in
//                     0x20..0x7E; otherwise nothing
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::agent {

std::string strip_tags(std::string_view text);
std::string decode_entities(std::string_view text);
std::optional<std::string> valid_user_agent(const std::optional<std::string>& text);

}  // namespace velto::agent
