#include "python/torch_index_rules.h"

#include <limits>
#include <string>

#include "core/text.h"

namespace velto::python {
namespace {

std::optional<uint32_t> read_unsigned(std::string_view text) {
  text = core::trim(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<ComputeCapability> read_compute_capability(std::string_view output) {
  std::optional<ComputeCapability> best;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = core::trim(output.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    size_t dot = line.find('.');
    auto major = read_unsigned(line.substr(0, dot));
    if (!major) continue;
    uint32_t minor = 0;
    if (dot != std::string_view::npos) {
      std::string_view rest = line.substr(dot + 1);
      minor = read_unsigned(rest.substr(0, rest.find('.'))).value_or(0);
    }
    ComputeCapability found{*major, minor};
    if (!best || found > *best) best = found;
  }
  return best;
}

bool passes_rdna_rule(std::string_view card_name) {
  std::string name = core::to_lower_ascii(card_name);
  for (size_t at = name.find("rx"); at != std::string::npos; at = name.find("rx", at + 2)) {
    if (at > 0 && is_ascii_alnum(name[at - 1])) continue;
    size_t digits = at + 2;
    while (digits < name.size() && (name[digits] == ' ' || name[digits] == '\t' || name[digits] == '\n' ||
                                    name[digits] == '\r' || name[digits] == '\f' || name[digits] == '\v')) {
      ++digits;
    }
    size_t stop = digits;
    while (stop < name.size() && is_digit(name[stop])) ++stop;
    if (stop - digits != 4) continue;
    int number = std::stoi(name.substr(digits, 4));
    return (number >= 7000 && number <= 7999) || (number >= 9000 && number <= 9999);
  }
  return false;
}

}  // namespace velto::python
