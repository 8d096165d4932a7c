// The music engine's output, line by line, into the job record. Pure
// (standard library and nlohmann/json), so a fuzz harness can feed it bytes.
//
//   MusicLineSplitter  cuts a byte stream into lines: a carriage return or a
//                      line feed ends a line (empty lines too); a line keeps
//                      its first kMusicLineLimit bytes and drops the rest;
//                      finish() hands on the last partial line.
//   parse_music_line   one trimmed, non-empty line into the record:
//                      "KH-MUSIC {json}" lines move phase, percent (2, 8, 12,
//                      then 12 + 86 × fraction, 100 on "done"; never down),
//                      detail and error and are not logged; every other line
//                      (a "KH-MUSIC " line whose rest is not JSON included)
//                      goes to the last 40 log lines, and one holding
//                      "diffusion" with "| N/M" after its last bar sets
//                      step min(N, M) of M (M not 0).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "media/music_progress.h"

namespace velto::media {

inline constexpr size_t kMusicLineLimit = 8192;
inline constexpr std::string_view kMusicLinePrefix = "KH-MUSIC ";

class MusicLineSplitter {
 public:
  using LineHandler = std::function<void(std::string_view)>;
  explicit MusicLineSplitter(LineHandler handler) : handler_(std::move(handler)) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  LineHandler handler_;
  std::string line_;
};

void parse_music_line(MusicProgress& record, std::string_view line);

}  // namespace velto::media
