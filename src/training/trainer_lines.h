// The character trainer's children's output, line by line: pure readers the
// runner's pumps use.
//
//   trainer_progress_from_line  the step counter of a "steps…" progress line
//                      (the first "/" with digits on both sides whose total
//                      is at least 10 and at least the current step).
//   TrainerLineSplitter  cuts raw output at CR or LF, dropping empty lines;
//                      with a cap, keeps the first `max_line` bytes of a
//                      longer line and drops the rest of it.
// Standard library and the text helpers only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto::training {

std::optional<std::pair<uint64_t, uint64_t>> trainer_progress_from_line(std::string_view line);

class TrainerLineSplitter {
 public:
  explicit TrainerLineSplitter(std::function<void(std::string_view)> on_line,
                               size_t max_line = std::numeric_limits<size_t>::max())
      : on_line_(std::move(on_line)), max_line_(max_line) {}
  void feed(std::string_view bytes);
  // Hands over an unfinished last line.
  void finish();

 private:
  std::function<void(std::string_view)> on_line_;
  size_t max_line_;
  std::string pending_;
};

}  // namespace velto::training
