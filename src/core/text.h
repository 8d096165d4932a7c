// Small text helpers shared by the whole backend.
#pragma once

#include <string>
#include <string_view>

namespace velto::core {

// Removes surrounding ASCII and Unicode white space.
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);

}  // namespace velto::core
