// Text helpers of the engine launch.
//
//   engine_command_text  program and arguments for a log line, each item
//                        passed through quote_if_needed (never holds the key)
//   output_tail          the last 12 non-blank lines of a text, trimmed,
//                        joined with line feeds
//   utf16_len            UTF-16 code units of a text (U+10000 and up count 2)
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::engine {

std::string engine_command_text(const std::string& program, const std::vector<std::string>& args);
std::string output_tail(std::string_view text);
size_t utf16_len(std::string_view text);

}  // namespace velto::engine
