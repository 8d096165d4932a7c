/*
 * Builds the launch's log and diagnosis strings in single passes over the input.
 */
#include "engine/launch_text.h"

#include <deque>

#include "core/text.h"

namespace velto::engine {

std::string engine_command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = core::quote_if_needed(program);
  for (const auto& arg : args) text += " " + core::quote_if_needed(arg);
  return text;
}

std::string output_tail(std::string_view text) {
  std::deque<std::string_view> kept;
  size_t start = 0;
  // The <= gives a text that ends in a line feed one last empty line, which the blank check drops;
  // end + 1 then passes size() and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::trim(text.substr(start, end - start));
    if (!line.empty()) {
      kept.push_back(line);
      if (kept.size() > 12) kept.pop_front();
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& line : kept) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

size_t utf16_len(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Lead bytes from 0xF0 start four-byte sequences, which take a surrogate pair: "a" plus
    // U+1F600 is 5 bytes and 3 units.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace velto::engine
