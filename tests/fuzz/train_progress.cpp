// Feeds arbitrary bytes, as the output of a training child, through the
// trainers' line splitter and their progress rules: none may crash; lines are
// never empty, hold no CR or LF and keep to the cap; a "steps" counter never
// passes its total of at least 10; on the Mac record percent never passes
// 100, the step never passes the total, "Training" always has a total, and
// at most 40 lines are kept, none of them a consumed one.
// The same bytes also go through the staging rules of a training photo (the
// stem holds at most 48 ASCII letters, digits, "-" and "_"; the extension is
// lower-case without a "."; the caption is single-spaced, has no blank at
// either end and at most 600 characters), the CUDA_VISIBLE_DEVICES reader (a known uuid
// gives its card's index) and the reader of the environment check's output
// (its diagnosis sentence is never empty but for a ready environment).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text.h"
#include "training/mlx_train_progress.h"
#include "training/trainer_lines.h"
#include "training/trainer_probe_reading.h"
#include "training/training_image_names.h"
#include "training/visible_devices.h"

namespace {

using namespace velto::training;

void check_staging_rules(std::string_view text) {
  const std::string stem = training_image_stem(text);
  if (stem.size() > 48) std::abort();
  for (char c : stem) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!kept) std::abort();
  }
  const std::string extension = training_image_extension(text);
  for (char c : extension) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  if (extension.find('.') != std::string::npos) std::abort();
  const std::string caption = training_caption_text(text);
  if (caption.find("  ") != std::string::npos) std::abort();
  if (!caption.empty() && (caption.front() == ' ' || caption.back() == ' ')) std::abort();
  size_t characters = 0;
  for (size_t at = 0; at < caption.size(); ++characters) {
    at += std::max<size_t>(1, velto::core::utf8_sequence_width(caption, at));
  }
  if (characters > 600) std::abort();
}

void check_visible_devices(std::string_view text) {
  std::vector<velto::engine::GpuInfo> cards(2);
  cards[0].index = 7;
  cards[0].uuid = "GPU-aaa";
  cards[1].index = 9;
  (void)parse_visible_devices(text, cards);
  const std::string with_uuid = std::string(text) + ",GPU-aaa";
  const auto named = parse_visible_devices(with_uuid, cards);
  if (named.empty() || named.back() != 7) std::abort();
}

void check_probe_reader(uint8_t flags, std::string_view out, std::string_view err) {
  const std::optional<std::string> vendor = (flags & 8) ? std::optional<std::string>("nvidia") : std::nullopt;
  const TrainerProbe probe = read_trainer_probe((flags & 4) != 0, out, err, vendor);
  const bool ready = std::holds_alternative<ProbeReady>(probe.outcome);
  if (probe_outcome_text(probe.outcome).empty() != ready) std::abort();
  if (ready && out.find("MUSUBI_OK") == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::atomic<bool> photos_read{(data[0] & 1) != 0};
  const size_t cap = (data[0] & 2) ? 16 : 8192;
  MlxTrainStatus record;
  TrainerLineSplitter splitter(
      [&](std::string_view line) {
        if (line.empty() || line.size() > cap || line.find_first_of("\r\n") != std::string_view::npos) std::abort();
        if (auto progress = trainer_progress_from_line(line)) {
          if (progress->second < 10 || progress->first > progress->second) std::abort();
        }
        const size_t kept = record.logs.size();
        const bool consumed = apply_train_progress_line(record, photos_read, line);
        if (consumed && record.logs.size() != kept) std::abort();
        if (!consumed && (record.logs.empty() || record.logs.back() != line)) std::abort();
        if (record.percent > 100) std::abort();
        if (record.step > record.steps) std::abort();
        if (record.phase == "Training" && record.steps == 0) std::abort();
        if (record.logs.size() > kMlxTrainLogLines) std::abort();
      },
      cap);
  // Two pieces, as two reads of a pipe.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  splitter.feed(text.substr(0, text.size() / 2));
  splitter.feed(text.substr(text.size() / 2));
  splitter.finish();

  check_staging_rules(text);
  check_visible_devices(text);
  check_probe_reader(data[0], text.substr(0, text.size() / 2), text.substr(text.size() / 2));
  return 0;
}
