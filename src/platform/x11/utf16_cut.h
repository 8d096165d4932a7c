// Cutting UTF-8 text to a length counted in UTF-16 units, the unit the
// window and element texts are measured in.
#pragma once

#include <algorithm>
#include <string>

namespace velto::platform::x11 {

inline std::string cut_utf16(const std::string& text, size_t limit) {
  size_t units = 0;
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t cost = length == 4 ? 2 : 1;
    if (units + cost > limit) break;
    units += cost;
    at += length;
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace velto::platform::x11
