#include "image/image_run_output.h"

#include <charconv>

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::image {

std::string decoded_engine_line(std::string_view raw) {
  return std::string(core::trim(process::lossy_utf8(raw)));
}

std::optional<std::string_view> EngineLineTail::add(std::string_view raw) {
  std::string line = decoded_engine_line(raw);
  if (line.empty()) return std::nullopt;
  if (lines_.size() == kEngineTailLines) lines_.pop_front();
  lines_.push_back(std::move(line));
  return std::string_view(lines_.back());
}

std::vector<std::string> EngineLineTail::take() {
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

namespace {

std::optional<uint32_t> read_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> read_progress_bar(std::string_view line) {
  const size_t bar = line.rfind('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(bar + 1);
  const size_t slash = after.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view count = core::trim(after.substr(0, slash));
  if (count.starts_with('+')) count.remove_prefix(1);
  const auto done = read_u32(count);
  if (!done) return std::nullopt;
  const std::string_view rest = after.substr(slash + 1);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  const auto total = read_u32(rest.substr(0, digits));
  if (!total) return std::nullopt;
  return std::pair{*done, *total};
}

std::optional<uint32_t> progress_step(std::string_view line, uint32_t total_steps) {
  const auto bar = read_progress_bar(line);
  if (!bar || bar->second == 0 || bar->second != total_steps) return std::nullopt;
  return std::min(bar->first, bar->second);
}

std::optional<std::string> last_meaningful_line(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& line = *it;
    if (line.find("it/s]") != std::string::npos || line.find("s/it]") != std::string::npos) continue;
    if (line.starts_with("File \"") || line.starts_with('^') || line.starts_with("Peak MLX memory")) continue;
    return line;
  }
  return std::nullopt;
}

std::optional<std::string> unapplied_lora_name(std::string_view line) {
  constexpr std::string_view kPhrase = "No LoRA layers were applied from ";
  constexpr std::string_view kSuffix = ".safetensors";
  const size_t phrase = line.find(kPhrase);
  if (phrase == std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(phrase + kPhrase.size());
  const size_t suffix = after.find(kSuffix);
  if (suffix == std::string_view::npos) return std::nullopt;
  return std::string(after.substr(0, suffix + kSuffix.size()));
}

}  // namespace velto::image
