#include "training/trainer_lines.h"

#include <charconv>
#include <system_error>

#include "core/text.h"

namespace velto::training {
namespace {

std::optional<uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> trainer_progress_from_line(std::string_view line) {
  if (line.size() < 5 || core::to_lower_ascii(line.substr(0, 5)) != "steps") return std::nullopt;
  for (size_t slash = line.find('/'); slash != std::string_view::npos; slash = line.find('/', slash + 1)) {
    size_t begin = slash;
    while (begin > 0 && is_digit(line[begin - 1])) --begin;
    size_t end = slash + 1;
    while (end < line.size() && is_digit(line[end])) ++end;
    auto current = parse_digits(line.substr(begin, slash - begin));
    auto total = parse_digits(line.substr(slash + 1, end - slash - 1));
    if (!current || !total) continue;
    if (*total >= 10 && *total >= *current) return std::pair{*current, *total};
  }
  return std::nullopt;
}

void TrainerLineSplitter::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!pending_.empty()) on_line_(pending_);
      pending_.clear();
    } else if (pending_.size() < max_line_) {
      pending_ += c;
    }
  }
}

void TrainerLineSplitter::finish() {
  if (!pending_.empty()) on_line_(pending_);
  pending_.clear();
}

}  // namespace velto::training
