// Writing a text as a JSON string literal without building a JSON value, for
// hot paths that relay texts (a relayed frame costs one scan and one copy).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::core {

// Appends `text` to `out` as a JSON string, byte for byte as nlohmann::json's
// compact dump writes it: '"' and '\' escaped, \b \f \n \r \t by name, other
// control characters as \u00XX in lower-case hexadecimal, and every other
// character (UTF-8 included) as it stands. Text that is not well-formed UTF-8
// fails, and `out` is left as it was.
Status append_json_string(std::string& out, std::string_view text);

}  // namespace velto::core
