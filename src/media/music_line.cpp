#include "media/music_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::media {

void MusicLineSplitter::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      handler_(line_);
      line_.clear();
    } else if (line_.size() < kMusicLineLimit) {
      line_.push_back(byte);
    }
  }
}

void MusicLineSplitter::finish() {
  handler_(line_);
  line_.clear();
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned 32-bit number: decimal digits with an optional leading "+".
std::optional<uint32_t> read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void raise_percent(MusicProgress& record, uint32_t floor) { record.percent = std::max(record.percent, floor); }

void apply_progress_line(MusicProgress& record, const nlohmann::json& line) {
  if (!line.is_object()) return;
  auto phase = line.find("phase");
  if (phase == line.end() || !phase->is_string()) return;
  const std::string& name = phase->get_ref<const std::string&>();
  auto text_of = [&line](const char* key) -> const std::string* {
    auto found = line.find(key);
    return found != line.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  if (name == "load") {
    record.phase = "Loading the music model";
    raise_percent(record, 2);
  } else if (name == "load_lm") {
    record.phase = "Loading the song writer";
    raise_percent(record, 8);
  } else if (name == "generate") {
    record.phase = "Making the track";
    raise_percent(record, 12);
  } else if (name == "progress") {
    auto fraction = line.find("fraction");
    if (fraction != line.end() && fraction->is_number()) {
      const double value = fraction->get<double>();
      if (std::isfinite(value)) {
        const double scaled = std::round(std::clamp(value, 0.0, 1.0) * 86.0 + 12.0);
        raise_percent(record, static_cast<uint32_t>(std::clamp(scaled, 0.0, 4294967295.0)));
      }
    }
    if (const std::string* desc = text_of("desc"); desc != nullptr && !desc->empty()) record.detail = *desc;
  } else if (name == "note") {
    const std::string* note = text_of("note");
    record.detail = note != nullptr ? *note : std::string();
  } else if (name == "error") {
    const std::string* error = text_of("error");
    record.error = error != nullptr ? std::optional<std::string>(*error) : std::nullopt;
  } else if (name == "done") {
    record.percent = 100;
  }
}

// "… | N/M …" after the last bar of a sampler line.
void read_step_counts(MusicProgress& record, std::string_view line) {
  const size_t bar = line.rfind('|');
  if (bar == std::string_view::npos) return;
  const std::string_view tail = line.substr(bar + 1);
  const size_t slash = tail.find('/');
  if (slash == std::string_view::npos) return;
  const auto done = read_count(trim_blanks(tail.substr(0, slash)));
  const std::string_view after = tail.substr(slash + 1);
  const size_t digits = std::find_if(after.begin(), after.end(), [](char c) { return c < '0' || c > '9'; }) - after.begin();
  const auto total = read_count(after.substr(0, digits));
  if (!done || !total || *total == 0) return;
  record.step = std::min(*done, *total);
  record.steps = *total;
}

}  // namespace

void parse_music_line(MusicProgress& record, std::string_view line) {
  if (line.starts_with(kMusicLinePrefix)) {
    auto parsed = core::parse_json_bounded(line.substr(kMusicLinePrefix.size()));
    if (!parsed.is_discarded()) {
      apply_progress_line(record, parsed);
      return;
    }
  }
  if (line.find("diffusion") != std::string_view::npos) read_step_counts(record, line);
  record.logs.emplace_back(line);
  while (record.logs.size() > kMusicLogLimit) record.logs.pop_front();
}

}  // namespace velto::media
