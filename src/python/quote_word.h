// quote_if_whitespace: one word of a command line written as text. A
// non-empty word without white space (Unicode White_Space) comes back as it
// is; any other word, the empty one included, between two double quotes.
// Nothing inside is escaped. Pure.
#pragma once

#include <string>
#include <string_view>

namespace velto::python {

std::string quote_if_whitespace(std::string_view word);

}  // namespace velto::python
