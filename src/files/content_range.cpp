/*
 * Reads two numbers from a Content-Range value: the total after the last slash and the first byte
 * position before the dash. Both functions refuse control and non-ASCII bytes, then pass the
 * trimmed digits to one strict parser.
 */
#include "files/content_range.h"

#include <algorithm>
#include <charconv>

namespace velto::files {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be digits: from_chars takes no sign or blank for an unsigned value, and
// leftovers or a number beyond 64 bits give nullopt.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
}

}  // namespace

std::optional<uint64_t> content_range_total(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = trim_blanks(value.substr(slash + 1));
  if (total.starts_with('+')) total.remove_prefix(1);
  return decimal(total);
}

std::optional<uint64_t> content_range_start(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  value = trim_blanks(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), value.begin(),
                  [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); })) {
    return std::nullopt;
  }
  value = trim_blanks(value.substr(kUnit.size()));
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return decimal(trim_blanks(value.substr(0, dash)));
}

}  // namespace velto::files
