/*
 * Cuts template source in two stages. split_template separates plain text from tags, applies the
 * whitespace rules to the text between them and drops comments. lex_expression then turns the
 * inside of one tag into tokens and closes the list with a kEnd token, which the parser relies on
 * to stop. The two functions share no state, and an unclosed tag or string ends in fail.
 */
#include "engine/template/jinja_lexer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/template/jinja_value.h"

namespace velto::engine_server::jinja::detail {

std::vector<Token> lex_expression(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (kWhitespace.find(c) != std::string::npos) {
      ++i;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({Tok::kName, std::string(s.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      bool real = false;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      // A dot belongs to the number only when a digit follows, so "1.5" is one float while
      // "0.role" gives the integer 0, a dot and a name.
      if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
        real = true;
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        real = true;
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      std::string text(s.substr(i, j - i));
      // Underscores must go before the conversion, because std::stoll stops at the first one and
      // would read "1_000" as 1.
      std::erase(text, '_');
      out.push_back({real ? Tok::kFloat : Tok::kInt, text, real ? Json(std::stod(text)) : Json(std::stoll(text))});
      i = j;
      continue;
    }
    if (c == '\'' || c == '"') {
      std::string value;
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          char e = s[++j];
          switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            case '\'': value += '\''; break;
            case '"': value += '"'; break;
            case '0': value += '\0'; break;
            case 'u':
              if (j + 4 < s.size()) {
                uint32_t cp = static_cast<uint32_t>(std::stoul(std::string(s.substr(j + 1, 4)), nullptr, 16));
                value += from_code_points({cp}, 0, 1, 1);
                j += 4;
              }
              break;
            // An unknown escape keeps its backslash, so '\d' stays two characters.
            default: value += '\\'; value += e; break;
          }
          ++j;
          continue;
        }
        value += s[j++];
      }
      if (j >= s.size()) fail("a string is not closed");
      out.push_back({Tok::kString, value, Json(value)});
      i = j + 1;
      continue;
    }
    // The first match wins, so two-character operators must come before their one-character
    // beginnings. With "=" ahead of "==", a comparison would be read as two separate signs.
    static const char* ops[] = {"//", "**", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "~", "<", ">",
                                "(", ")", "[", "]", "{", "}", ",", ".", ":", "|", "=", "?"};
    bool matched = false;
    for (const char* op : ops) {
      size_t n = std::strlen(op);
      if (s.compare(i, n, op) == 0) {
        out.push_back({Tok::kOp, op, {}});
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) fail(std::string("unexpected character '") + c + "'");
  }
  out.push_back({Tok::kEnd, "", {}});
  return out;
}

std::vector<Piece> split_template(std::string_view src) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  bool strip_next = false;       // a "-" closed the previous tag
  bool trim_next_newline = false;  // trim_blocks after a block tag
  while (pos <= src.size()) {
    size_t open = src.find('{', pos);
    // A brace opens a tag only before another brace, a percent sign or a hash. Other braces, as in
    // literal JSON, stay part of the text.
    while (open != std::string_view::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%' &&
           src[open + 1] != '#') {
      open = src.find('{', open + 1);
    }
    if (open + 1 >= src.size()) open = std::string_view::npos;
    std::string text(src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (strip_next) {
      // A closing "-" removes all leading whitespace, newlines included, and so outranks the trim
      // below, which removes a single newline.
      text.erase(0, text.find_first_not_of(kWhitespace) == std::string::npos ? text.size() : text.find_first_not_of(kWhitespace));
    } else if (trim_next_newline) {
      if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
      else if (!text.empty() && text[0] == '\n') text.erase(0, 1);
    }
    strip_next = trim_next_newline = false;
    if (open == std::string_view::npos) {
      if (!text.empty()) pieces.push_back({Piece::kText, text});
      break;
    }
    char kind = src[open + 1];
    bool minus_left = open + 2 < src.size() && src[open + 2] == '-';
    bool plus_left = open + 2 < src.size() && src[open + 2] == '+';
    if (minus_left) {
      size_t keep = text.find_last_not_of(kWhitespace);
      text.erase(keep == std::string::npos ? 0 : keep + 1);
    } else if (kind != '{' && !plus_left) {
      // lstrip_blocks: spaces and tabs between a line's start and a block tag go.
      size_t k = open;
      while (k > 0 && (src[k - 1] == ' ' || src[k - 1] == '\t')) --k;
      // The scan runs over src because text may already have been shortened, and std::min keeps
      // the erase within what is left. In "a\n  {% if x %}" open is 4 and k stops at 2, so two
      // spaces go and "a\n" stays. If other text precedes the tag on its line, nothing is removed.
      if (k == 0 || src[k - 1] == '\n') text.erase(text.size() - std::min(text.size(), open - k));
    }
    if (!text.empty()) pieces.push_back({Piece::kText, text});
    std::string close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    size_t body_start = open + 2 + (minus_left || plus_left ? 1 : 0);
    size_t end = src.find(close, body_start);
    if (end == std::string_view::npos) fail("a tag is not closed");
    // One "-" must not count for both sides: in "{%-%}" body_start and end are both 3, so it marks
    // the left side only.
    bool minus_right = end > body_start && src[end - 1] == '-';
    std::string body(src.substr(body_start, end - body_start - (minus_right ? 1 : 0)));
    // A comment matches neither kind, so it leaves no piece but still sets the whitespace flags
    // below.
    if (kind == '{') pieces.push_back({Piece::kOutput, body});
    if (kind == '%') pieces.push_back({Piece::kStatement, body});
    strip_next = minus_right;
    // Block tags and comments swallow one newline after them; after an output tag it belongs to
    // the text.
    trim_next_newline = kind != '{';
    pos = end + 2;
  }
  return pieces;
}

}  // namespace velto::engine_server::jinja::detail
