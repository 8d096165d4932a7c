// UTF-8 helpers for bytes that come from outside (child output, files).
//   is_valid_utf8  strict check (no overlong forms, no surrogates, <= U+10FFFF)
//   utf8_lossy     the text with every invalid sequence replaced by U+FFFD,
//                  one replacement per maximal invalid subpart
#pragma once

#include <string>
#include <string_view>

namespace velto::core {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace velto::core
