#include "files/expected_sha256.h"

#include <vector>

namespace velto::files {
namespace {

struct CodePoint {
  char32_t value;
  size_t begin;
  size_t end;
};

// UTF-8 decoding where a malformed byte stands for one character of its own.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (size_t pos = 0; pos < text.size();) {
    auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t value = lead;
    bool valid = length >= 1 && pos + length <= text.size();
    if (valid && length > 1) {
      value = lead & (0xFF >> (length + 1));
      for (size_t i = 1; i < length && valid; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        valid = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
      }
    }
    if (!valid) {
      out.push_back({lead, pos, pos + 1});
      ++pos;
      continue;
    }
    out.push_back({value, pos, pos + length});
    pos += length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

core::Result<std::string> parse_expected_sha256(std::string_view text) {
  auto points = code_points(text);
  size_t first = 0;
  size_t last = points.size();
  while (first < last && is_white_space(points[first].value)) ++first;
  while (last > first && is_white_space(points[last - 1].value)) --last;
  std::string_view trimmed =
      first == last ? std::string_view() : text.substr(points[first].begin, points[last - 1].end - points[first].begin);
  bool hex = trimmed.size() == 64;
  for (size_t i = 0; hex && i < trimmed.size(); ++i) hex = is_hex(trimmed[i]);
  if (!hex) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Expected sha256 must be 64 hex characters, got " +
                                                             std::to_string(last - first) + " character(s)");
  }
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  }
  return lower;
}

}  // namespace velto::files
