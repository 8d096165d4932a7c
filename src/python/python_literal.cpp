#include "python/python_literal.h"

#include <cstdio>

namespace velto::python {

std::string python_string_literal(std::string_view value) {
  std::string literal = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      literal += '\\';
      literal += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      literal += escaped;
    } else {
      literal += c;
    }
  }
  literal += '"';
  return literal;
}

}  // namespace velto::python
