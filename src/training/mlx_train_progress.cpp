#include "training/mlx_train_progress.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::training {
namespace {

using nlohmann::json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only, no overflow; an empty text is no number.
std::optional<uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A JSON value that is a whole number of at least 0, else 0.
uint64_t count_of(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

void raise_percent(MlxTrainStatus& record, uint64_t percent) {
  record.percent = static_cast<uint32_t>(std::max<uint64_t>(record.percent, percent));
}

void apply_phase(MlxTrainStatus& record, std::atomic<bool>& photos_read, const json& value) {
  if (!value.is_object()) return;
  auto phase = value.find("phase");
  if (phase == value.end() || !phase->is_string()) return;
  const std::string& word = phase->get_ref<const std::string&>();
  if (word == "adapter") {
    record.phase = "Downloading the training adapter (340 MB, one time)";
    raise_percent(record, 1);
  } else if (word == "load") {
    record.phase = "Loading Z-Image Turbo";
    raise_percent(record, 4);
  } else if (word == "encode") {
    const uint64_t done = count_of(value, "done");
    const uint64_t total = count_of(value, "total");
    const uint64_t shown = done == std::numeric_limits<uint64_t>::max() ? done : done + 1;
    record.phase = "Reading the photos (" + std::to_string(std::min(shown, std::max<uint64_t>(total, 1))) + "/" +
                   std::to_string(total) + ")";
    // A photo number past the total stays within the reading band.
    if (total != 0) raise_percent(record, 5 + (5 * std::min(done, total)) / total);
    photos_read = true;
  } else if (word == "save") {
    record.phase = "Saving the character";
    raise_percent(record, 99);
  } else if (word == "done") {
    record.percent = 100;
  } else if (word == "error") {
    auto error = value.find("error");
    record.error = error != value.end() && error->is_string() ? std::optional(error->get<std::string>()) : std::nullopt;
  }
}

// "… | 45/100 [00:10<00:12, …]": the step and the total after the last "|".
bool apply_step_line(MlxTrainStatus& record, std::string_view line) {
  const size_t bar = line.rfind('|');
  if (bar == std::string_view::npos) return false;
  std::string_view rest = line.substr(bar + 1);
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view before = trim_spaces(rest.substr(0, slash));
  if (!before.empty() && before.front() == '+') before.remove_prefix(1);
  const auto step = parse_u32(before);
  size_t end = slash + 1;
  while (end < rest.size() && is_digit(rest[end])) ++end;
  const auto total = parse_u32(rest.substr(slash + 1, end - slash - 1));
  if (!step || !total || *total == 0) return false;
  record.phase = "Training";
  record.steps = *total;
  record.step = std::min(*step, *total);
  raise_percent(record, 10 + (88 * static_cast<uint64_t>(record.step)) / record.steps);
  return true;
}

}  // namespace

bool apply_train_progress_line(MlxTrainStatus& record, std::atomic<bool>& photos_read, std::string_view line) {
  if (line.size() >= kTrainLinePrefix.size() && line.starts_with(kTrainLinePrefix)) {
    const json value = core::parse_json_bounded(line.substr(kTrainLinePrefix.size()));
    if (!value.is_discarded()) {
      apply_phase(record, photos_read, value);
      return true;
    }
  }
  if (photos_read.load() && apply_step_line(record, line)) return true;
  record.logs.emplace_back(line);
  if (record.logs.size() > kMlxTrainLogLines) {
    record.logs.erase(record.logs.begin(), record.logs.end() - static_cast<std::ptrdiff_t>(kMlxTrainLogLines));
  }
  return false;
}

}  // namespace velto::training
