// Texts pasted into the Python one-liners the engines run.
//
//   python_string_literal  a double-quoted Python literal: backslash, quote
//                          and every control character escaped.
#pragma once

#include <string>
#include <string_view>

namespace velto::python {

std::string python_string_literal(std::string_view value);

}  // namespace velto::python
