#include "python/pip_output_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/text.h"

namespace velto::python {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    size_t start = at;
    while (at < text.size() && !is_space(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// A decimal floating-point number taking the whole word (no hexadecimal form).
std::optional<double> read_decimal(std::string_view word) {
  if (word.empty() || word.find_first_of("xX") != std::string_view::npos) return std::nullopt;
  std::string text(word);
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `count` characters of `text`.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(text[at])) continue;
    if (seen == count) return text.substr(0, at);
    ++seen;
  }
  return text;
}

// The last `count` characters of `text`.
std::string_view last_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t at = text.size(); at > 0; --at) {
    if (is_continuation(text[at - 1])) continue;
    if (++seen == count) return text.substr(at - 1);
  }
  return text;
}

std::string_view without_leading_space(std::string_view text) {
  for (size_t width; (width = core::leading_white_space(text)) > 0;) text.remove_prefix(width);
  return text;
}

}  // namespace

std::optional<uint64_t> pip_line_size(std::string_view line) {
  line = core::trim(line);
  constexpr std::string_view kPrefix = "Downloading ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kPrefix.size());
  size_t open = rest.find('(');
  if (open == std::string_view::npos || !rest.ends_with(')') || rest.size() - 1 <= open) return std::nullopt;
  auto words = split_words(rest.substr(open + 1, rest.size() - 1 - (open + 1)));
  if (words.size() != 2) return std::nullopt;
  auto number = read_decimal(words[0]);
  if (!number) return std::nullopt;
  double factor = 0;
  if (words[1] == "B" || words[1] == "bytes") factor = 1;
  else if (words[1] == "kB") factor = 1e3;
  else if (words[1] == "MB") factor = 1e6;
  else if (words[1] == "GB") factor = 1e9;
  else return std::nullopt;
  double bytes = std::round(*number * factor);
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

std::string pip_output_tail(std::string_view output) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (core::trim(line).empty() || without_leading_space(line).starts_with("[notice]")) continue;
    kept.push_back(line);
  }
  size_t first_error = kept.size();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (without_leading_space(kept[i]).starts_with("ERROR:")) {
      first_error = i;
      break;
    }
  }
  auto join_from = [&](size_t from) {
    std::string joined;
    for (size_t i = from; i < kept.size(); ++i) {
      if (i > from) joined += '\n';
      joined += kept[i];
    }
    return joined;
  };
  if (first_error < kept.size()) return std::string(first_chars(join_from(first_error), 1200));
  return std::string(last_chars(join_from(0), 400));
}

}  // namespace velto::python
