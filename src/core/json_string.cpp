#include "core/json_string.h"

#include "core/text.h"

namespace velto::core {
namespace {

// How each byte below 0x80 is written: 0 as it stands, else its escape's
// second character ('u' for the \u00XX form).
constexpr char escape_kind(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char kind[128];
  constexpr EscapeTable() : kind() {
    for (int c = 0; c < 128; ++c) kind[c] = escape_kind(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

Status append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t original = out.size();
  out.reserve(original + text.size() + 2);
  out.push_back('"');
  size_t plain_from = 0;  // start of the run of bytes copied as they stand
  size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const size_t width = utf8_sequence_width(text, at);
      if (width == 0) {
        out.resize(original);
        return fail(ErrorKind::kInvalidArgument, "The text is not well-formed UTF-8.");
      }
      at += width;
      continue;
    }
    const char kind = kEscapes.kind[c];
    if (kind == 0) {
      ++at;
      continue;
    }
    out.append(text.data() + plain_from, at - plain_from);
    out.push_back('\\');
    out.push_back(kind);
    if (kind == 'u') {
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    plain_from = ++at;
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out.push_back('"');
  return {};
}

}  // namespace velto::core
