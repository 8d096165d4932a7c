// Reading an image engine's output: lines split at every carriage return or
// line feed (each redraw of a progress bar is a line), the engine's progress
// bar, and the lines that explain how a run ended.
//
//   EngineLineSplitter   bytes in, lines out: a line keeps at most its first
//                        4096 bytes; `finish` hands over the unfinished line.
//   EngineLineTail       the last 40 non-empty lines, decoded as UTF-8 with
//                        invalid bytes replaced and trimmed, oldest first.
//   read_progress_bar    N and M of a bar of the form "42%|####  | N/M [..]",
//                        read after the line's last "|"; nothing for any
//                        other line.
//   progress_step        the step a bar sets for an expected total: min(N, M)
//                        when M is the total (and not 0), else nothing.
//   last_meaningful_line the last line that is no bar, traceback frame,
//                        caret marker or memory report.
//   unapplied_lora_name  "x.safetensors" of the engine's "No LoRA layers were
//                        applied from x.safetensors" line.
//
// Pure functions of their inputs (standard library only), safe from any
// thread; the splitter and the tail are plain values owned by one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::image {

inline constexpr size_t kEngineLineBytes = 4096;
inline constexpr size_t kEngineTailLines = 40;

class EngineLineSplitter {
 public:
  // Calls `on_line(std::string_view raw)` for every line the bytes complete.
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    for (char c : bytes) {
      if (c == '\r' || c == '\n') {
        on_line(std::string_view(line_));
        line_.clear();
      } else if (line_.size() < kEngineLineBytes) {
        line_.push_back(c);
      }
    }
  }
  // The unfinished line at the end of the stream, when there is one.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!line_.empty()) on_line(std::string_view(line_));
    line_.clear();
  }

 private:
  std::string line_;
};

class EngineLineTail {
 public:
  // Decodes and trims one raw line; answers the kept text, or nothing when
  // the line was empty after trimming (and so not kept).
  std::optional<std::string_view> add(std::string_view raw);
  std::vector<std::string> take();

 private:
  std::deque<std::string> lines_;
};

// A raw line decoded (invalid UTF-8 replaced) and trimmed of white space.
std::string decoded_engine_line(std::string_view raw);

std::optional<std::pair<uint32_t, uint32_t>> read_progress_bar(std::string_view line);
std::optional<uint32_t> progress_step(std::string_view line, uint32_t total_steps);

std::optional<std::string> last_meaningful_line(const std::vector<std::string>& lines);
std::optional<std::string> unapplied_lora_name(std::string_view line);

}  // namespace velto::image
