#include "python/quote_word.h"

#include <algorithm>

#include "core/lossy_utf8.h"

namespace velto::python {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string quote_if_whitespace(std::string_view word) {
  auto points = process::lossy_code_points(word);
  if (!word.empty() && std::none_of(points.begin(), points.end(), is_white_space)) return std::string(word);
  return "\"" + std::string(word) + "\"";
}

}  // namespace velto::python
