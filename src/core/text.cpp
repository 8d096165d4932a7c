#include "core/text.h"

namespace velto::core {
namespace {

// Length of the white-space character that starts `text`, 0 when none.
size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (text.starts_with("\xC2\x85") || text.starts_with("\xC2\xA0")) return 2;
  if (text.starts_with("\xE1\x9A\x80") || text.starts_with("\xE3\x80\x80")) return 3;
  if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(text[2]);
    if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (text.starts_with("\xE2\x81\x9F")) return 3;
  return 0;
}

size_t trailing_space(std::string_view text) {
  for (size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    std::string_view tail = text.substr(text.size() - width);
    if (leading_space(tail) == width) return width;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velto::core

namespace velto::core {

size_t utf8_sequence_width(std::string_view text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  size_t width;
  char32_t value;
  if (c >= 0xC2 && c <= 0xDF) {
    width = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    width = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    width = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (at + width > text.size()) return 0;
  for (size_t k = 1; k < width; ++k) {
    unsigned char d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    value = (value << 6) | (d & 0x3F);
  }
  if ((width == 3 && value < 0x800) || (width == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return width;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t width = utf8_sequence_width(text, i);
    if (width == 0) return false;
    i += width;
  }
  return true;
}

size_t leading_white_space(std::string_view text) { return leading_space(text); }

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t n = leading_space(text.substr(i))) {
      pending_blank = !out.empty();
      i += n;
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += text[i++];
  }
  return out;
}

std::string quote_if_needed(std::string_view text) {
  bool plain = !text.empty();
  for (size_t i = 0; plain && i < text.size(); ++i) {
    if (leading_space(text.substr(i)) > 0) plain = false;
  }
  if (plain) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

}  // namespace velto::core

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace velto::core {

std::string to_lower_unicode(std::string_view text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++at;
      continue;
    }
    size_t width = utf8_sequence_width(text, at);
    if (width == 0 || utf8 == static_cast<locale_t>(nullptr)) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    char32_t value = c & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < width; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(value), utf8));
    if (lower < 0x80) {
      out += static_cast<char>(lower);
    } else if (lower < 0x800) {
      out += static_cast<char>(0xC0 | (lower >> 6));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else if (lower < 0x10000) {
      out += static_cast<char>(0xE0 | (lower >> 12));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (lower >> 18));
      out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    at += width;
  }
  return out;
}

std::vector<std::string_view> line_pieces(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace velto::core
