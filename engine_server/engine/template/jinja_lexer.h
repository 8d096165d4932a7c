// The lexer of the chat template interpreter: a template's source cut into
// text, {{ output }} and {% statement %} pieces under the whitespace rules
// chat templates are written for (trim_blocks and lstrip_blocks, "-" and "+"
// in tags), and the inside of one tag cut into tokens. Internal to the
// interpreter (see jinja.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/template/jinja.h"

namespace velto::engine_server::jinja::detail {

enum class Tok { kName, kString, kInt, kFloat, kOp, kEnd };

struct Token {
  Tok kind;
  std::string text;
  Json value;
};

std::vector<Token> lex_expression(std::string_view s);

// Template source -> pieces: text, {{ expression }} and {% statement %}.
struct Piece {
  enum Kind { kText, kOutput, kStatement } kind;
  std::string text;
};

std::vector<Piece> split_template(std::string_view src);

}  // namespace velto::engine_server::jinja::detail
