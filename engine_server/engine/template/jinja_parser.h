// The parser of the chat template interpreter: a template's source to the
// tree of its body, by recursive descent with bounded nesting and expression
// length. Throws Error with the reason of the first syntax error. Internal to
// the interpreter (see jinja.h).
#pragma once

#include <string_view>

#include "engine/template/jinja_evaluator.h"

namespace velto::engine_server::jinja::detail {

Body parse_template(std::string_view source);

}  // namespace velto::engine_server::jinja::detail
